import { invoke } from "./core";
import { listen, type UnlistenFn } from "./event";

// Questions of the back end to this page. A question arrives as an event whose payload is only its
// id; the page answers it once through "ask.answer", so that the answer travels in no event that
// another page could read. The back end stops waiting after a while of its own.

interface Question {
  id: string;
}

/**
 * Answers each question that the back end asks through `event` with what `answer` resolves to, or,
 * when it rejects, with the rejection's text as the reason for giving no answer.
 */
export function answerQuestions<T>(
  event: string,
  answer: () => Promise<T>,
): Promise<UnlistenFn> {
  return listen<Question>(event, ({ payload }) => {
    const id = payload?.id;
    if (typeof id !== "string") return;
    void answer()
      .then(
        (value) => invoke("ask.answer", { id, value }),
        (error) => invoke("ask.answer", { id, error: reasonText(error) }),
      )
      .catch(() => undefined);
  });
}

function reasonText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
