/**
 * Runs `load` once the page's first frame is on the screen, or after `fallbackMs` when no frame
 * comes (a window that is hidden at start draws none); once either way. A failed load goes to
 * the console.
 */
export function startAfterFirstFrame(load: () => Promise<unknown>, fallbackMs = 400) {
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    load().catch((error: unknown) => console.error("The page failed to load:", error));
  };
  // The second frame's callback comes once the first frame has been handed to the screen (a task
  // queued from the first one's can run before that, and hold it up); the task queued from
  // there runs after the second frame's paint.
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(start, 0)));
  setTimeout(start, fallbackMs);
}
