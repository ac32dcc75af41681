// The in-app notification inbox: the hook that keeps it current and the popover that shows it.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { invokeCommand, logFailure, subscribeWhileMounted } from "../api/client";
import { Icon } from "../components/Icon";
import { Button, EmptyState } from "../components/ui";
import { formatMoment, parseDbTimestamp, relativeTime } from "../lib/format";
import { openLink, pageLink, settingsLink, type PageId } from "../lib/route";

import type { InboxItem as NotificationItem, NotificationInbox } from "../api/commands";

export type { NotificationInbox, NotificationItem };

const EMPTY: NotificationInbox = { items: [], unread: 0, total: 0 };

const KINDS: Record<string, { label: string; icon: string }> = {
  model: { label: "Model", icon: "layers" },
  microphone: { label: "Microphone", icon: "microphone" },
  injection: { label: "Text insertion", icon: "cursor" },
  update: { label: "Update", icon: "download" },
  suggestion: { label: "Suggestion", icon: "sparkles" },
  meeting: { label: "Recording", icon: "record" },
  info: { label: "Notice", icon: "info" },
};
// The notes model's install is posted as a meeting notice; it is about a model, and is filed there.
const aboutTheNotesModel = (item: Pick<NotificationItem, "kind" | "title">) =>
  item.kind === "meeting" && item.title.startsWith("Notes model");

// The label and icon a notification is shown under.
export const kindOf = (item: Pick<NotificationItem, "kind" | "title">) =>
  aboutTheNotesModel(item) ? KINDS.model : (KINDS[item.kind] ?? KINDS.info);

// Where a notification leads when it is opened: the place its text sends the person to (a model's
// settings, the meeting it is about, the meetings, the calendar's settings), as a route fragment over
// the page `page`; null when it is about nothing that can be opened.
export function notificationTarget(
  item: Pick<NotificationItem, "kind" | "title" | "meeting_id">,
  page: PageId,
): string | null {
  if (aboutTheNotesModel(item)) return settingsLink(page, "model");
  if (item.meeting_id != null) return openLink("meeting", item.meeting_id);
  switch (item.kind) {
    case "model":
      return settingsLink(page, "model");
    case "microphone":
      return settingsLink(page, "general");
    case "meeting":
      if (item.title === "Kivo could not read your calendar") return settingsLink(page, "system");
      return pageLink("meeting");
    default:
      return null;
  }
}

// What went wrong with the inbox: its list could not be read (then it is not known to be empty), or
// marking read did not go through. A list read or sent afterwards clears it.
export type InboxProblem = "unread" | "unmarked" | null;

export function useNotificationInbox() {
  const [inbox, setInboxState] = useState<NotificationInbox>(EMPTY);
  const [problem, setProblem] = useState<InboxProblem>(null);
  const [open, setOpenState] = useState(false);
  const mounted = useRef(true);
  const setInbox = useCallback((i: NotificationInbox) => {
    setInboxState(i);
    setProblem(null);
  }, []);

  const refresh = useCallback(() => {
    invokeCommand("list_notifications").then(
      (i) => mounted.current && setInbox(i),
      (e) => {
        logFailure("list-notifications", e);
        if (mounted.current) setProblem("unread");
      },
    );
  }, [setInbox]);

  useEffect(() => {
    mounted.current = true;
    refresh();
    const stop = subscribeWhileMounted("kivo://notification", (i) => setInbox(i), "notification-listen");
    return () => {
      mounted.current = false;
      stop();
    };
  }, [refresh, setInbox]);

  const setOpen = useCallback(
    (o: boolean) => {
      setOpenState(o);
      if (o) refresh();
    },
    [refresh],
  );
  const marked = useCallback(
    (label: string) => (e: unknown) => {
      logFailure(label, e);
      if (mounted.current) setProblem("unmarked");
    },
    [],
  );
  const markRead = useCallback(
    (id: number) => {
      invokeCommand("mark_notification_read", { id }).then(
        (i) => mounted.current && setInbox(i),
        marked("mark-notification-read"),
      );
    },
    [setInbox, marked],
  );
  const markAllRead = useCallback(() => {
    invokeCommand("mark_all_notifications_read").then(
      (i) => mounted.current && setInbox(i),
      marked("mark-all-notifications-read"),
    );
  }, [setInbox, marked]);
  return { inbox, problem, open, setOpen, refresh, markRead, markAllRead };
}

export function NotificationPopover({
  inbox,
  problem,
  onRetry,
  id,
  anchor,
  onClose,
  onMarkRead,
  onMarkAllRead,
  page,
  onFollow,
}: {
  inbox: NotificationInbox;
  problem: InboxProblem;
  onRetry: () => void;
  id: string;
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
  onMarkRead: (id: number) => void;
  onMarkAllRead: () => void;
  page: PageId;
  onFollow: (fragment: string) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.focus();
    const inside = (t: EventTarget | null) =>
      t instanceof Node && (ref.current?.contains(t) || anchor.current?.contains(t));
    const down = (e: PointerEvent) => {
      if (!inside(e.target)) onClose();
    };
    const focus = (e: FocusEvent) => {
      if (e.target instanceof Node && !inside(e.target)) onClose();
    };
    document.addEventListener("pointerdown", down, true);
    document.addEventListener("focusin", focus);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      document.removeEventListener("focusin", focus);
    };
  }, [anchor, onClose]);
  const now = Date.now();
  return (
    <div
      ref={ref}
      id={id}
      role="dialog"
      aria-label="Notifications"
      tabIndex={-1}
      className="inbox"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          anchor.current?.focus();
          onClose();
        }
      }}
    >
      <div className="inbox__header">
        <div>
          <h2 className="type-label">Notifications</h2>
          {inbox.total > 0 && (
            <p className="inbox__status type-body">{inbox.unread === 0 ? "All read" : `${inbox.unread} unread`}</p>
          )}
        </div>
        {inbox.unread > 0 && (
          <Button
            variant="ghost"
            size="small"
            onClick={() => {
              ref.current?.focus();
              onMarkAllRead();
            }}
          >
            Mark all read
          </Button>
        )}
      </div>
      {(problem === "unmarked" || (problem === "unread" && inbox.items.length > 0)) && (
        <p className="inbox__problem type-body" role="alert">
          {problem === "unmarked"
            ? "That could not be marked as read. Try again in a moment."
            : "Your notifications could not be read just now. These are the ones read before."}
        </p>
      )}
      {problem === "unread" && inbox.items.length === 0 ? (
        <EmptyState
          icon="bell"
          headline="Your notifications could not be read"
          description="They are still stored. Try again in a moment."
        >
          <Button onClick={onRetry}>Try again</Button>
        </EmptyState>
      ) : inbox.items.length > 0 ? (
        <ul className="inbox__list">
          {inbox.items.map((item) => (
            <InboxRow
              key={item.id}
              item={item}
              now={now}
              target={notificationTarget(item, page)}
              onOpen={(target) => {
                onMarkRead(item.id);
                if (target === null) return;
                onClose();
                onFollow(target);
              }}
            />
          ))}
        </ul>
      ) : (
        <EmptyState
          icon="bell"
          headline="Nothing to report"
          description="Kivo tells you here when a model finishes installing, the microphone changes, or text could not be inserted."
        />
      )}
      {inbox.total > inbox.items.length && (
        <p className="inbox__footer type-micro">
          Showing the {inbox.items.length} most recent of {inbox.total}
        </p>
      )}
    </div>
  );
}

// One notification: its kind, when it came, its title and body, and whether it is unread; opening it
// marks it read and follows it to what it is about.
function InboxRow({
  item,
  now,
  target,
  onOpen,
}: {
  item: NotificationItem;
  now: number;
  target: string | null;
  onOpen: (target: string | null) => void;
}) {
  const kind = kindOf(item);
  const t = parseDbTimestamp(item.created_at);
  const when = new Date(Number.isNaN(t) ? now : t);
  return (
    <li>
      <button type="button" className="inbox__row" data-unread={!item.read} onClick={() => onOpen(target)}>
        <Icon name={kind.icon} className="inbox__icon" />
        <span className="inbox__content">
          <span className="inbox__meta">
            <span className="type-micro">{kind.label}</span>
            <time
              className="type-micro inbox__time"
              dateTime={when.toISOString()}
              title={formatMoment(when, { year: true })}
            >
              {relativeTime(item.created_at, now)}
            </time>
          </span>
          <span className="inbox__title type-label">{item.title}</span>
          {item.body !== null && <span className="inbox__body type-body selectable">{item.body}</span>}
        </span>
        {!item.read && (
          <span className="inbox__dot">
            <span className="sr-only">Unread</span>
          </span>
        )}
      </button>
    </li>
  );
}
