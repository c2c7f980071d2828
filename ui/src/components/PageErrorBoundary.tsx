import { Component, type ErrorInfo, type ReactNode } from "react";

/** What a page that failed to draw says in place of its content. */
export const PAGE_FAILED = "This page could not be shown";

interface Props {
  /** Leaves the failed page; the shell around it stays as it is. */
  onBack: () => void;
  children: ReactNode;
}

/**
 * Catches a failure while a page draws, so that the title bar, the sidebar and Logout stay. The
 * root gives each page (and each project's page) a boundary of its own, so navigating starts over.
 */
export class PageErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("The page failed to draw:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className="flex h-64 flex-col items-center justify-center gap-3">
        <p className="text-base text-orvik-text-muted">{PAGE_FAILED}</p>
        <button
          type="button"
          onClick={this.props.onBack}
          className="text-sm text-orvik-accent-light hover:underline"
        >
          Back to Library
        </button>
      </div>
    );
  }
}
