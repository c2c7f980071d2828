// Some of what the page shows is brief: the splash (under two seconds), a toast (four seconds),
// "Playing..." (while the program starts or runs). A step that looks for it on screen while the
// machine is slow can look too late. So each document keeps a record of what it showed, kept by
// this watcher, and the steps look for these in that record: the splash's first showing (wall
// clock and page clock), every toast's text, and every label that a button of the content area
// took. `mark` holds where the current step's part of each list begins.
//
// The window's page object runs this file's text before each read of the record, so it is written
// to be run again and again: the watcher is added once per document.
if (!window.__journeyRecord) {
  const record = (window.__journeyRecord = { splash: null, toasts: [], labels: [], mark: {} });
  const toasts = new WeakSet();
  const labels = new WeakMap();
  const note = () => {
    const splash = document.querySelector("[data-testid=splash]");
    if (splash && !record.splash)
      record.splash = { at: Date.now(), pageClock: performance.now(), words: splash.textContent };
    for (const toast of document.querySelectorAll("[role=status]")) {
      if (toasts.has(toast)) continue;
      toasts.add(toast);
      record.toasts.push(toast.textContent.trim());
    }
    for (const button of document.querySelectorAll("main button")) {
      const label = button.textContent.trim();
      if (labels.get(button) === label) continue;
      labels.set(button, label);
      record.labels.push(label);
    }
  };
  new MutationObserver(note).observe(document.documentElement, {
    childList: true,
    subtree: true,
    characterData: true,
  });
  note();
}
