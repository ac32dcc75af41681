// The icon of an application category in the usage charts, drawn from one path each.
const CATEGORY_ICONS: Record<string, string> = {
  code: "M8 8l-4 4 4 4 M16 8l4 4-4 4",
  "ai-chat": "M4 5h16v11H9l-5 4z M12 8v5 M9.5 10.5h5",
  terminal: "M3 5h18v14H3z M7 10l3 2-3 2 M12 15h5",
  chat: "M3 5h12v8H7l-4 3z M9 16v1h8l4 3V9h-3",
  mail: "M3 6h18v12H3z M3 6l9 7 9-7",
  docs: "M6 3h9l4 4v14H6z M15 3v4h4",
  browser: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z M3 12h18 M12 3c3 3 3 15 0 18 M12 3c-3 3-3 15 0 18",
  other: "M8 9a3 3 0 1 0 0 6c2 0 3-1.5 4-3s2-3 4-3a3 3 0 1 1 0 6c-2 0-3-1.5-4-3s-2-3-4-3z",
  unidentified: "M3 5h18v14H3z M10 10a2 2 0 1 1 2.5 1.9c-.4.2-.5.5-.5 1v.3 M12 16v.01",
};

export function CategoryIcon({ category }: { category: string }) {
  const d = CATEGORY_ICONS[category] ?? CATEGORY_ICONS.other;
  return (
    <svg
      width={16}
      height={16}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={d} />
    </svg>
  );
}
