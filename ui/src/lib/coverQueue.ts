// Covers of a catalogue list load through one queue that lets only a few load at once: the web
// view has a handful of connections per server, and a catalogue request or an install must never
// wait behind hundreds of images. Each cover is first read off-screen for its size, before
// anything decodes its pixels, so that a cover too large to decode is never shown.

/** At most this many covers load at once; the other connections stay free for the API. */
export const COVER_LOADS_AT_ONCE = 4;
/** A cover with more pixels than this (64 MiB once decoded) is not shown. */
export const MAX_COVER_PIXELS = 4096 * 4096;

export type CoverResult = "ok" | "failed" | "too-large";

/** Reads an image far enough to know its size; `abort` stops it. */
export type CoverProbe = (url: string, abort: AbortSignal) => Promise<{ width: number; height: number }>;

export const probeImage: CoverProbe = (url, abort) =>
  new Promise((resolve, reject) => {
    const image = new Image();
    image.decoding = "async";
    const stop = () => {
      image.onload = image.onerror = null;
      image.src = "";
      reject(new Error("aborted"));
    };
    abort.addEventListener("abort", stop, { once: true });
    image.onload = () => {
      abort.removeEventListener("abort", stop);
      resolve({ width: image.naturalWidth, height: image.naturalHeight });
    };
    image.onerror = () => {
      abort.removeEventListener("abort", stop);
      reject(new Error(`the cover ${url} did not load`));
    };
    image.src = url;
  });

export interface CoverQueue {
  /** Loads `url` when a slot is free; answers nothing when aborted first. */
  load(url: string, abort: AbortSignal): Promise<CoverResult | undefined>;
}

/**
 * Whether an image of this size may be shown. An image without a size of its own (a drawing with
 * only a view box) has no pixels to decode and may.
 */
export function fitsCoverBound(width: number, height: number): boolean {
  return width * height <= MAX_COVER_PIXELS;
}

export function createCoverQueue(limit = COVER_LOADS_AT_ONCE, probe: CoverProbe = probeImage): CoverQueue {
  let running = 0;
  const waiting: (() => void)[] = [];
  const next = () => {
    running -= 1;
    waiting.shift()?.();
  };
  const slot = (abort: AbortSignal) =>
    new Promise<boolean>((resolve) => {
      if (running < limit) {
        running += 1;
        resolve(true);
        return;
      }
      const start = () => {
        abort.removeEventListener("abort", leave);
        running += 1;
        resolve(true);
      };
      const leave = () => {
        const at = waiting.indexOf(start);
        if (at >= 0) waiting.splice(at, 1);
        resolve(false);
      };
      waiting.push(start);
      abort.addEventListener("abort", leave, { once: true });
    });

  return {
    async load(url, abort) {
      if (abort.aborted || !(await slot(abort))) return undefined;
      try {
        const { width, height } = await probe(url, abort);
        return fitsCoverBound(width, height) ? "ok" : "too-large";
      } catch {
        return abort.aborted ? undefined : "failed";
      } finally {
        next();
      }
    },
  };
}
