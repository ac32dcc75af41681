// What the main window's frame keeps: whether onboarding is done and the speech model's phase, the
// push-to-talk binding, the setup checklist, and the rail's collapsed state.
import { useEffect, useState } from "react";
import { invokeCommand, logFailure, setupItems, subscribeWhileMounted, type SetupItem } from "../api/client";
import { startMeetingStore } from "../api/meetingStore";
import { readSettings } from "../api/settingsStore";

const SIDEBAR_KEY = "kivo.sidebar-collapsed";

function readCollapsed() {
  try {
    return window.localStorage.getItem(SIDEBAR_KEY) === "1";
  } catch {
    return false;
  }
}

// Read once at the start: whether onboarding is done; the meeting store starts and the speech
// model's phase is followed.
export function useShellStart() {
  const [onboardingCompleted, setOnboardingCompleted] = useState<boolean | null>(null);
  const [modelPhase, setModelPhase] = useState<string | null>(null);
  useEffect(() => {
    readSettings().then(
      (s) => setOnboardingCompleted(s?.onboarding?.completed !== false),
      (e) => {
        logFailure("get-settings-onboarding", e);
        setOnboardingCompleted(true);
      },
    );
    startMeetingStore();
    return subscribeWhileMounted("kivo://model", (p) => setModelPhase(p.phase), "model-events");
  }, []);
  return { onboardingCompleted, setOnboardingCompleted, modelPhase };
}

// The push-to-talk binding, read again when Settings closes or a read is asked for.
export function useBinding(settingsOpen: boolean) {
  const [binding, setBinding] = useState<string | null>(null);
  const [bindingRead, setBindingRead] = useState(0);
  useEffect(() => {
    if (settingsOpen) return;
    let live = true;
    invokeCommand("get_binding").then(
      (b) => live && setBinding(b?.current ?? null),
      (e) => logFailure("get-binding", e),
    );
    return () => {
      live = false;
    };
  }, [settingsOpen, bindingRead]);
  const readAgain = () => setBindingRead((n) => n + 1);
  return { binding, setBinding, readAgain };
}

// The setup checklist, read again whenever something it reports on may have changed.
export function useSetupItems(settingsOpen: boolean, modelPhase: string | null, onboardingCompleted: boolean | null) {
  const [items, setItems] = useState<SetupItem[]>([]);
  const [refresh, setRefresh] = useState(0);
  useEffect(() => {
    let live = true;
    setupItems().then(
      (list) => live && setItems(Array.isArray(list) ? list : []),
      (e) => logFailure("setup-items", e),
    );
    return () => {
      live = false;
    };
  }, [settingsOpen, modelPhase, onboardingCompleted, refresh]);
  const bump = () => setRefresh((n) => n + 1);
  return { items, bump };
}

// The rail's collapsed state (kept across starts) and the tooltip a collapsed rail shows.
export function useSidebarState() {
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [tooltip, setTooltip] = useState<{ label: string; y: number } | null>(null);
  const toggleSidebar = () => {
    setTooltip(null);
    setCollapsed((c) => {
      try {
        window.localStorage.setItem(SIDEBAR_KEY, c ? "0" : "1");
      } catch {
        // a preference only
      }
      return !c;
    });
  };
  return { collapsed, tooltip, setTooltip, toggleSidebar };
}
