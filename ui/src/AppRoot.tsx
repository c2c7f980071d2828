import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ContextMenuLayer } from "./components/ContextMenuLayer";
import { PageErrorBoundary } from "./components/PageErrorBoundary";
import { Sidebar } from "./components/Sidebar";
import { SplashScreen } from "./components/SplashScreen";
import { TitleBar } from "./components/TitleBar";
import { ToastStack } from "./components/ToastStack";
import { UpdateRequiredModal } from "./components/UpdateRequiredModal";
import { attachGlobalContextMenu } from "./lib/globalContextMenu";
import { pageFor } from "./pages";
import { SignInScreen } from "./pages/SignInScreen";
import { checkSession, useAuthStore } from "./stores/useAuthStore";
import { useInstallsStore } from "./stores/useInstallsStore";
import { useNavigationStore } from "./stores/useNavigationStore";
import { useUpdaterStore } from "./stores/useUpdaterStore";

export function AppRoot() {
  const [splashDone, setSplashDone] = useState(false);
  const finishSplash = useCallback(() => setSplashDone(true), []);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);

  useEffect(() => {
    const installs = useInstallsStore.getState();
    void installs.initInstallDir();
    void installs.settleInterruptedTransfers();
    installs.startProcessScanner();
    const detachContextMenu = attachGlobalContextMenu(document);
    return () => {
      installs.stopProcessScanner();
      detachContextMenu();
    };
  }, []);

  useEffect(() => {
    if (!isAuthenticated) return;
    void useUpdaterStore.getState().checkForLauncherUpdate();
    void checkSession();
  }, [isAuthenticated]);

  if (!splashDone) return <SplashScreen onDone={finishSplash} />;
  if (!isAuthenticated) {
    return (
      <>
        <TitleBar />
        <ContextMenuLayer />
        <div className="h-screen pt-8">
          <SignInScreen />
        </div>
      </>
    );
  }
  return (
    <>
      <TitleBar />
      <ContextMenuLayer />
      <UpdateRequiredModal />
      <div className="flex h-screen bg-orvik-bg pt-8">
        <Sidebar />
        <ContentArea />
        <ToastStack />
      </div>
    </>
  );
}

function ContentArea() {
  const currentPage = useNavigationStore((s) => s.currentPage);
  const selectedProjectSlug = useNavigationStore((s) => s.selectedProjectSlug);
  const area = useRef<HTMLElement>(null);
  // Every page (and every project's page) starts at the top, whatever the previous one was scrolled to.
  useLayoutEffect(() => {
    if (area.current) area.current.scrollTop = 0;
  }, [currentPage, selectedProjectSlug]);
  const Page = pageFor(currentPage);
  // "Back to Library" from a failed Library page draws it anew: the key changes with each try.
  const [tries, setTries] = useState(0);
  const backToLibrary = () => {
    setTries((n) => n + 1);
    useNavigationStore.getState().navigate("library");
  };
  return (
    <main ref={area} className="min-w-0 flex-1 overflow-y-auto p-6">
      <PageErrorBoundary
        key={`${currentPage}\n${selectedProjectSlug ?? ""}\n${tries}`}
        onBack={backToLibrary}
      >
        <Page />
      </PageErrorBoundary>
    </main>
  );
}
