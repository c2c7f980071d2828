import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { gate, startApiServer, type Route } from "../test/apiServer";
import { installFakeSecrets } from "../test/fakeSecrets";

// The screen talks to a real local server: point the page's build setting at it before loading.
const server = await startApiServer();
installFakeSecrets();
vi.stubEnv("VITE_API_BASE_URL", server.baseUrl);
const { SignInScreen, cleanCode } = await import("./SignInScreen");
const { useAuthStore } = await import("../stores/useAuthStore");
afterAll(() => server.close());

const demoUser = { id: 1, username: "demo", email: "demo@orvik.test", role: "user" };
const ok = { accessToken: "a1", refreshToken: "r1", user: demoUser };

beforeEach(() => {
  server.requests.length = 0;
  server.route = () => ({ status: 404 });
  useAuthStore.getState().logout();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const type = (placeholder: string, value: string) =>
  fireEvent.change(field(placeholder), { target: { value } });
const codeField = () => screen.getByLabelText("Verification code") as HTMLInputElement;
const codeButton = () => screen.getByRole("button", { name: /Send code|Resend/ }) as HTMLButtonElement;
const submitButton = () => document.querySelector("button[type=submit]") as HTMLButtonElement;
const error = () => screen.queryByRole("alert")?.textContent;

function openRegister() {
  render(<SignInScreen />);
  fireEvent.click(screen.getByRole("tab", { name: "Create account" }));
}

function fillRegister({ password = "pw1", confirm = "pw1" } = {}) {
  type("Username", "demo");
  type("Email", "demo@orvik.test");
  type("Password", password);
  type("Confirm password", confirm);
}

/** Answers the send-code request with `route` and waits until the screen has its answer. */
async function sendCode(route: Route) {
  server.route = route;
  fireEvent.click(codeButton());
  await waitFor(() => expect(server.requests.some((r) => r.path === "/api/auth/send-code")).toBe(true));
}

test("the e-mail field has focus when the screen appears", () => {
  render(<SignInScreen />);
  expect(document.activeElement).toBe(screen.getByPlaceholderText("Email"));
});

test("the code field keeps digits only, at most six", () => {
  expect(cleanCode("12x34y5678")).toBe("123456");
  openRegister();
  fireEvent.change(codeField(), { target: { value: "12x34y5678" } });
  expect(codeField().value).toBe("123456");
  expect(codeField().maxLength).toBe(6);
});

describe("asking for a code", () => {
  test("with an empty e-mail field it asks for the e-mail and sends nothing", () => {
    openRegister();
    fireEvent.click(codeButton());
    expect(error()).toBe("Please enter your email first");
    expect(server.requests).toHaveLength(0);
  });

  test("the button waits 60 s while the request runs, then counts down once a second", async () => {
    openRegister();
    type("Email", "demo@orvik.test");
    expect(codeField().placeholder).toBe("Send code first");
    const answer = gate();
    await sendCode(async () => {
      await answer.promise;
      return { status: 200, body: { message: "sent" } };
    });
    expect(codeButton().textContent).toBe("Resend (60s)");
    expect(codeButton().disabled).toBe(true);
    expect(JSON.parse(server.requests[0].body)).toEqual({ email: "demo@orvik.test" });

    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    answer.open();
    await screen.findByText("Code sent to your email");
    expect(codeField().placeholder).toBe("Enter 6-digit code");
    act(() => vi.advanceTimersByTime(1000));
    expect(codeButton().textContent).toBe("Resend (59s)");
    act(() => vi.advanceTimersByTime(58_000));
    expect(codeButton().textContent).toBe("Resend (1s)");
    act(() => vi.advanceTimersByTime(1000));
    expect(codeButton().textContent).toBe("Send code");
    expect(codeButton().disabled).toBe(false);
  });

  test.each([
    ["an error without message", { status: 429, body: {} }, "Failed to send code"],
    [
      "an error with a message",
      { status: 400, body: { message: "Email already registered" } },
      "Email already registered",
    ],
    ["an error answer that is not JSON", { status: 500, body: "oops" }, "Failed to send verification code"],
  ])("%s shows its text and enables the button again", async (_case, answer, text) => {
    openRegister();
    type("Email", "demo@orvik.test");
    await sendCode(() => answer);
    await waitFor(() => expect(error()).toBe(text));
    expect(codeButton().textContent).toBe("Send code");
    expect(codeButton().disabled).toBe(false);
    expect(screen.queryByText("Code sent to your email")).toBeNull();
  });
});

describe("submitting", () => {
  test.each([
    ["differing passwords come before the missing code", { confirm: "other" }, "Passwords do not match"],
    ["matching passwords without a code", {}, "Please enter the verification code"],
  ])("%s", (_case, passwords, text) => {
    openRegister();
    fillRegister(passwords);
    fireEvent.click(submitButton());
    expect(error()).toBe(text);
    expect(submitButton().disabled).toBe(false);
    expect(server.requests).toHaveLength(0);
  });

  test("a registration sends the code and signs in", async () => {
    openRegister();
    fillRegister();
    fireEvent.change(codeField(), { target: { value: "654321" } });
    server.route = () => ({ status: 201, body: ok });
    fireEvent.click(submitButton());
    await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(true));
    expect(JSON.parse(server.requests[0].body)).toMatchObject({
      username: "demo",
      verificationCode: "654321",
    });
  });

  test("a rejected sign-in shows the server's message and keeps the entered texts", async () => {
    render(<SignInScreen />);
    type("Email", "demo@orvik.test");
    type("Password", "wrong");
    const answer = gate();
    server.route = async () => {
      await answer.promise;
      return { status: 401, body: { message: "Invalid email or password" } };
    };
    fireEvent.click(submitButton());
    await waitFor(() => expect(submitButton().textContent).toBe("Loading..."));
    expect(submitButton().disabled).toBe(true);
    answer.open();
    await waitFor(() => expect(error()).toBe("Invalid email or password"));
    expect(submitButton().textContent).toBe("Sign in");
    expect(field("Email").value).toBe("demo@orvik.test");
    expect(field("Password").value).toBe("wrong");
  });

  test("a sign-in that meets no server says so and offers Retry, which signs in once it answers", async () => {
    render(<SignInScreen />);
    type("Email", "demo@orvik.test");
    type("Password", "pw");
    server.route = (request) => {
      request.destroy();
      return { status: 200 };
    };
    fireEvent.click(submitButton());
    await waitFor(() => expect(error()).toBe("Cannot reach the serverRetry"));
    server.route = () => ({ status: 200, body: ok });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(true));

    // A refusal offers no Retry.
    useAuthStore.getState().logout();
    server.route = () => ({ status: 401, body: { message: "Invalid email or password" } });
    fireEvent.click(submitButton());
    await waitFor(() => expect(error()).toBe("Invalid email or password"));
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });

  test("a failure that carries no message shows the generic text", async () => {
    useAuthStore.setState({ login: () => Promise.reject("no message here") });
    render(<SignInScreen />);
    type("Email", "demo@orvik.test");
    type("Password", "pw");
    fireEvent.click(submitButton());
    await waitFor(() => expect(error()).toBe("Something went wrong"));
    useAuthStore.setState({ login: useAuthStore.getInitialState().login });
  });
});

test("tabs keep the code and its note; the link below clears both, and both clear the error", async () => {
  openRegister();
  type("Email", "demo@orvik.test");
  await sendCode(() => ({ status: 200 }));
  await screen.findByText("Code sent to your email");
  fireEvent.change(codeField(), { target: { value: "123456" } });
  fillRegister({ confirm: "other" });
  fireEvent.click(submitButton());
  expect(error()).toBe("Passwords do not match");

  fireEvent.click(screen.getByRole("tab", { name: "Sign in" }));
  expect(error()).toBeUndefined();
  expect(screen.queryByPlaceholderText("Username")).toBeNull();
  expect(submitButton().textContent).toBe("Sign in");
  expect(screen.getByText(/Don't have an account\?/).textContent).toBe("Don't have an account? Create one");
  fireEvent.click(screen.getByRole("tab", { name: "Create account" }));
  expect(codeField().value).toBe("123456");
  expect(screen.getByText("Code sent to your email")).toBeTruthy();
  expect(field("Email").value).toBe("demo@orvik.test");

  fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
  expect(screen.getByText(/Don't have an account\?/)).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Create one" }));
  expect(codeField().value).toBe("");
  expect(screen.queryByText("Code sent to your email")).toBeNull();
  expect(screen.getByText(/Already have an account\?/).textContent).toBe("Already have an account? Sign in");
});
