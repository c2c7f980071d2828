import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Without vitest's globals Testing Library cannot unmount by itself between tests.
afterEach(cleanup);

// Waits are for conditions, with bounds generous enough for a loaded two-core machine.
configure({ asyncUtilTimeout: 10_000 });
