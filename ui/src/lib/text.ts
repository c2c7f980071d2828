// How server texts are shown where they could be empty or unseen.

// Blanks and characters that draw nothing: a name made only of them shows as empty.
const UNSEEN =
  /[\s\u00ad\u034f\u115f\u1160\u17b4\u17b5\u180e\u200b-\u200f\u2028-\u202f\u205f-\u206f\u3164\ufeff]/g;

/** Whether the text draws anything at all. */
export function isVisible(text: string | undefined | null): text is string {
  return !!text && text.replace(UNSEEN, "") !== "";
}

/** A project's name as shown; a name that draws nothing shows the slug. */
export function displayName(project: { slug: string; name?: string }): string {
  return isVisible(project.name) ? project.name : project.slug;
}
