import { useState } from "react";
import { SplashScreen } from "./components/SplashScreen";

export function AppRoot() {
  const [splashDone, setSplashDone] = useState(false);
  if (!splashDone) return <SplashScreen onDone={() => setSplashDone(true)} />;
  return null;
}
