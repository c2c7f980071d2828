import { readFileSync } from "node:fs";
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import documentHtml from "../../index.html?raw";
import { SplashScreen } from "./SplashScreen";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test("fades after 1200 ms and reports done at 1600 ms", () => {
  const onDone = vi.fn();
  render(<SplashScreen onDone={onDone} />);
  expect(screen.getByText("Loading...")).toBeTruthy();
  act(() => vi.advanceTimersByTime(1199));
  expect(screen.getByTestId("splash").className).toContain("opacity-100");
  act(() => vi.advanceTimersByTime(1));
  expect(screen.getByTestId("splash").className).toContain("opacity-0");
  act(() => vi.advanceTimersByTime(399));
  expect(onDone).not.toHaveBeenCalled();
  act(() => vi.advanceTimersByTime(1));
  expect(onDone).toHaveBeenCalledOnce();
});

test("the document's still copy draws what the component's first frame draws", () => {
  const still = new DOMParser()
    .parseFromString(documentHtml, "text/html")
    .getElementById("root")!.firstElementChild!;
  const { container } = render(<SplashScreen onDone={() => {}} />);
  const mounted = container.firstElementChild!;

  // The same boxes, texts and logo; the component adds its fade-out and the running glow.
  const classes = (element: Element) => element.getAttribute("class")!.split(/\s+/).sort();
  const fade = ["transition-opacity", "duration-[400ms]", "opacity-100"];
  expect(classes(still)).toEqual(classes(mounted).filter((c) => !fade.includes(c)));
  expect(still.children).toHaveLength(mounted.children.length);
  const [stillLogo, ...stillTexts] = Array.from(still.children);
  const [logo, ...texts] = Array.from(mounted.children);
  for (const [a, b] of stillTexts.map((t, i) => [t, texts[i]])) {
    expect(classes(a)).toEqual(classes(b));
    expect(a.textContent).toBe(b.textContent);
  }
  expect(stillLogo.getAttribute("class")).toBe("splash-glow-at-rest");
  expect(logo.getAttribute("class")).toBe("animate-pulse-glow");
  const drawing = (svg: Element) => {
    const copy = svg.cloneNode(true) as Element;
    copy.removeAttribute("class");
    return copy.outerHTML.replace(/>\s+</g, "><");
  };
  expect(drawing(stillLogo)).toBe(drawing(logo));

  // The glow at rest is the animation's first step (read as text: style sheets load empty here).
  const styles = readFileSync("src/styles/index.css", "utf8");
  const rest = styles.match(/\.splash-glow-at-rest\s*{\s*filter:\s*([^;]+);/)![1];
  const first = styles.match(/@keyframes pulse-glow\s*{\s*0%,\s*100%\s*{\s*filter:\s*([^;]+);/)![1];
  expect(rest).toBe(first);
});
