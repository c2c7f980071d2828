/** Reloads the page; kept apart so that tests can observe it. */
export function reloadPage() {
  window.location.reload();
}
