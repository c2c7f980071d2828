// Placeholder until the settings page lands: shows the page's title only.
export function SettingsPage() {
  return <h1 className="animate-fade-in text-2xl text-white">Settings</h1>;
}
