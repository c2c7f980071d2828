// The page's first script. The document already shows the splash's first frame (index.html)
// with this style sheet; the page's own code, most of the script bundle, loads once that frame
// is on the screen, as parsing and running it would otherwise hold the first paint.
import "./styles/index.css";
import { startAfterFirstFrame } from "./lib/firstFrame";

startAfterFirstFrame(() => import("./page"));
