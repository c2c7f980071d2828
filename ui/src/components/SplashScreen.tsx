import { useEffect, useState } from "react";
import { GemLogo } from "./GemLogo";

// Shown on every page load: fades out after 1200 ms and reports done after 1600 ms.
export function SplashScreen({ onDone }: { onDone: () => void }) {
  const [fading, setFading] = useState(false);
  useEffect(() => {
    const fade = setTimeout(() => setFading(true), 1200);
    const done = setTimeout(onDone, 1600);
    return () => {
      clearTimeout(fade);
      clearTimeout(done);
    };
  }, [onDone]);
  return (
    <div
      data-testid="splash"
      className={`fixed inset-0 z-[100] flex flex-col items-center justify-center bg-orvik-bg transition-opacity duration-[400ms] ${fading ? "opacity-0" : "opacity-100"}`}
    >
      <GemLogo size={80} className="animate-pulse-glow" />
      <div className="mt-6 text-2xl text-white">Orvik</div>
      <div className="mt-2 text-xs text-orvik-text-muted">Loading...</div>
    </div>
  );
}
