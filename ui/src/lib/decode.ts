// Readers for what the API server answers and what the page saved earlier. Nothing from outside is
// used as it comes: each reader answers a value of the page's own shape, a field of the wrong type
// takes its fallback, and an entry that cannot be read at all is left out.

/** A catalogue entry as the decoders hand it to the stores. */
export interface CatalogProject {
  id: unknown;
  slug: string;
  name: string;
  description?: string | null;
  category: string;
  coverImageUrl?: string | null;
  updatedAt: string;
}

/** The signed-in user as the decoders hand it to the auth store. */
export interface UserProfile {
  id: unknown;
  username?: string;
  email?: string;
  role?: string;
  [field: string]: unknown;
}

type Fields = Record<string, unknown>;

export function isFields(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Display texts are cut to these lengths: enough for any real name or text, and a bound on what one
// answer can make the page lay out.
const SHORT_TEXT = 1_000;
const LONG_TEXT = 100_000;

// Characters that reorder the text around them (embeddings, overrides and isolates): with them a
// name could be drawn as another project's name. Isolation of server texts is done by the views.
const DIRECTION_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

/** A text as the page shows it, or undefined when the value is not a text. */
export function displayText(value: unknown, limit = SHORT_TEXT): string | undefined {
  if (typeof value !== "string") return undefined;
  return value.slice(0, limit).replace(DIRECTION_CONTROLS, "");
}

// A slug or a version names a folder on disk and part of an address on the server: one plain folder name.
const NAME_LIMIT = 255;
// eslint-disable-next-line no-control-regex
const NOT_IN_NAME = /[/\\\u0000-\u001f\u007f]/;

export function isFolderName(value: unknown): value is string {
  return (
    typeof value === "string" &&
    value.length > 0 &&
    value.length <= NAME_LIMIT &&
    value !== "." &&
    value !== ".." &&
    !NOT_IN_NAME.test(value)
  );
}

/**
 * A cover path on the API server. Anything but a path from its root ("/covers/a.png") would change
 * which host the image is asked of once appended to the base address ("@other.host/", "//other").
 */
function coverPath(value: unknown): string | undefined {
  if (typeof value !== "string" || !value.startsWith("/") || value.startsWith("//")) return undefined;
  return value.length <= SHORT_TEXT ? value : undefined;
}

function identifier(value: unknown): unknown {
  return typeof value === "string" || typeof value === "number" ? value : undefined;
}

export type Decoded<T> = { ok: true; value: T } | { ok: false; reason: string };

/** One catalogue project; only a missing or unusable slug makes it unreadable. */
export function decodeProject(raw: unknown): Decoded<CatalogProject> {
  if (!isFields(raw)) return { ok: false, reason: "not an object" };
  if (!isFolderName(raw.slug)) return { ok: false, reason: "no usable slug" };
  const project: CatalogProject = {
    id: identifier(raw.id),
    slug: raw.slug,
    name: displayText(raw.name) ?? "",
    category: displayText(raw.category) ?? "",
    updatedAt: typeof raw.updatedAt === "string" ? raw.updatedAt.slice(0, SHORT_TEXT) : "",
  };
  const description = displayText(raw.description, LONG_TEXT);
  if (description !== undefined) project.description = description;
  const cover = coverPath(raw.coverImageUrl);
  if (cover !== undefined) project.coverImageUrl = cover;
  return { ok: true, value: project };
}

/**
 * The list answer's projects: unreadable entries and repeated slugs are left out, with one console
 * line for the answer. Answers null when the answer holds no list at all.
 */
export function decodeProjectList(data: unknown): CatalogProject[] | null {
  if (!isFields(data) || !Array.isArray(data.projects)) return null;
  const projects: CatalogProject[] = [];
  const seen = new Set<string>();
  const problems: string[] = [];
  data.projects.forEach((entry, index) => {
    const decoded = decodeProject(entry);
    if (!decoded.ok) problems.push(`entry ${index}: ${decoded.reason}`);
    else if (seen.has(decoded.value.slug)) problems.push(`entry ${index}: repeated slug`);
    else {
      seen.add(decoded.value.slug);
      projects.push(decoded.value);
    }
  });
  if (problems.length > 0)
    console.warn(
      `Left out ${problems.length} unreadable project${problems.length === 1 ? "" : "s"} of the catalogue:`,
      problems.slice(0, 5).join("; ") + (problems.length > 5 ? "; ..." : ""),
    );
  return projects;
}

export interface LatestVersion {
  version: string;
  changelog: string;
  /** Bytes of the whole version; null when the server sent no usable number. */
  totalSize: number | null;
}

export interface ProjectAnswer {
  project: CatalogProject;
  latestVersion: LatestVersion | null;
}

function decodeLatestVersion(raw: unknown): LatestVersion | null {
  if (raw === undefined || raw === null) return null;
  // Without a version text there is nothing to install or compare: as if there were no version.
  if (!isFields(raw) || !isFolderName(raw.version)) {
    console.warn("Left out the project's latest version: it names no usable version");
    return null;
  }
  const size = raw.totalSize;
  return {
    version: raw.version,
    changelog: displayText(raw.changelog, LONG_TEXT) ?? "",
    totalSize: typeof size === "number" && Number.isFinite(size) && size >= 0 ? size : null,
  };
}

/** The project page's answer, or null when it holds no readable project. */
export function decodeProjectAnswer(data: unknown): ProjectAnswer | null {
  if (!isFields(data)) return null;
  const project = decodeProject(data.project);
  if (!project.ok) {
    console.warn(`The project answer is unreadable: project ${project.reason}`);
    return null;
  }
  return { project: project.value, latestVersion: decodeLatestVersion(data.latestVersion) };
}

/** The user record, kept whole as sent; the fields that the page shows must be texts or are left out. */
export function decodeUser(raw: unknown): UserProfile | null {
  if (!isFields(raw)) return null;
  const user: UserProfile = { ...raw, id: raw.id };
  for (const field of ["username", "email", "role"] as const) {
    const text = displayText(raw[field]);
    if (text === undefined) delete user[field];
    else user[field] = text;
  }
  return user;
}

export interface SignInAnswer {
  accessToken: string;
  refreshToken: string;
  user: UserProfile | null;
}

/** A sign-in or registration answer; null without a token pair of two texts. */
export function decodeSignIn(data: unknown): SignInAnswer | null {
  if (!isFields(data)) return null;
  const { accessToken, refreshToken } = data;
  if (typeof accessToken !== "string" || !accessToken) return null;
  if (typeof refreshToken !== "string" || !refreshToken) return null;
  return { accessToken, refreshToken, user: decodeUser(data.user) };
}

/** The `message` of an error answer when it is a non-empty text, else the fallback. */
export function errorMessage(data: unknown, fallback: string): string {
  const message = isFields(data) ? displayText(data.message) : undefined;
  return message ? message : fallback;
}

/** A saved field that must be one of `allowed`, else the current value stays. */
export function oneOf<T extends string>(value: unknown, allowed: readonly T[], current: T): T {
  return allowed.includes(value as T) ? (value as T) : current;
}

/** The saved record's `state` for a persisted store's `merge`: an object, or nothing to restore. */
export function savedFields(persisted: unknown): Fields {
  return isFields(persisted) ? persisted : {};
}
