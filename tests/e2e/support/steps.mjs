// Steps of a suite that build on each other: a step names the earlier steps it needs, and is
// skipped with the reason when one of them did not pass, instead of failing on what it never got.
import { it } from "node:test";

export function stepsInOrder() {
  const passed = new Set();
  /** `id` names the step for later `needs`; `needs` lists the ids of the steps it builds on. */
  return function step(id, title, needs, body) {
    it(title, async (t) => {
      const missing = needs.find((need) => !passed.has(need));
      if (missing) {
        t.skip(`the step "${missing}" it builds on did not pass`);
        return;
      }
      await body(t);
      passed.add(id);
    });
  };
}
