// An image element that "loads" any URL at once with the size its name says: "w x h.png", or
// fails for "broken.png".
export class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 0;
  naturalHeight = 0;
  decoding = "";
  set src(url: string) {
    if (!url) return;
    const size = /(\d+)x(\d+)\.png$/.exec(url);
    queueMicrotask(() => {
      if (!size) return this.onerror?.();
      [this.naturalWidth, this.naturalHeight] = [Number(size[1]), Number(size[2])];
      this.onload?.();
    });
  }
}
