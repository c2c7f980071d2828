// Formatters for sizes, speeds, play time and relative dates, as the pages show them.

/** What a formatter shows for a value it cannot read. */
export const NOT_AVAILABLE = "N/A";

const isCount = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value >= 0;

const BYTE_UNITS = ["B", "KB", "MB", "GB"];
const SPEED_UNITS = ["B/s", "KB/s", "MB/s", "GB/s"];

/**
 * Scales by powers of 1024 to one decimal without a trailing ".0". Values of 1024 GB and more stay
 * in the largest unit (for example "2048 GB").
 */
function formatScaled(value: number, units: readonly string[]): string {
  if (!isCount(value)) return NOT_AVAILABLE;
  if (value === 0) return `0 ${units[0]}`;
  const index = Math.min(Math.floor(Math.log(value) / Math.log(1024)), units.length - 1);
  const scaled = Math.round((value / 1024 ** Math.max(index, 0)) * 10) / 10;
  return `${scaled} ${units[Math.max(index, 0)]}`;
}

export function formatBytes(bytes: number): string {
  return formatScaled(bytes, BYTE_UNITS);
}

export function formatSpeed(bytesPerSecond: number): string {
  return formatScaled(bytesPerSecond, SPEED_UNITS);
}

export function formatPlayTime(seconds: number): string {
  if (!isCount(seconds)) return NOT_AVAILABLE;
  if (seconds === 0) return "Never";
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m`;
  return "< 1m";
}

function ago(count: number, unit: string): string {
  return `${count} ${unit}${count > 1 ? "s" : ""} ago`;
}

export function formatRelativeDate(dateText: string, now: number = Date.now()): string {
  const then = new Date(typeof dateText === "string" ? dateText : Number.NaN);
  if (Number.isNaN(then.getTime())) return NOT_AVAILABLE;
  const age = now - then.getTime();
  const minutes = Math.floor(age / 60_000);
  const hours = Math.floor(age / 3_600_000);
  const days = Math.floor(age / 86_400_000);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return ago(minutes, "minute");
  if (hours < 24) return ago(hours, "hour");
  if (days < 30) return ago(days, "day");
  return then.toLocaleDateString("en-US", { year: "numeric", month: "short", day: "numeric" });
}
