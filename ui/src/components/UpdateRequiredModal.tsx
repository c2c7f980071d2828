// Placeholder for the launcher update dialog; the updater module replaces it.
export function UpdateRequiredModal() {
  return null;
}
