// Line icons on a 24-unit grid, 1.5 stroke, round caps and joins, in the current text colour,
// hidden from assistive technology.
import type { SVGProps } from "react";

const PATHS: Record<string, string> = {
  sidebar: "M4 5h16v14H4z M9 5v14",
  profile: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8z M4 20c1.5-4 4.5-5.5 8-5.5s6.5 1.5 8 5.5",
  bell: "M6 16V11a6 6 0 0 1 12 0v5l1.5 2h-15z M10 20a2 2 0 0 0 4 0",
  minimise: "M6 12h12",
  maximise: "M6 6h12v12H6z",
  restore: "M8 8h10v10H8z M6 16V6h10",
  close: "M6 6l12 12 M18 6L6 18",
  microphone: "M12 3a3 3 0 0 1 3 3v6a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3z M5.5 11a6.5 6.5 0 0 0 13 0 M12 17.5V21",
  chat: "M4 5h16v11H9l-5 4z",
  "arrow-up": "M12 19V5 M6 11l6-6 6 6",
  stop: "M7 7h10v10H7z",
  plus: "M12 5v14 M5 12h14",
  record: "M12 20a8 8 0 1 0 0-16 8 8 0 0 0 0 16z M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z",
  chart: "M5 19V9 M10 19V5 M15 19v-7 M20 19v-4 M3 19h18",
  dictionary: "M5 4h11a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z M5 17a3 3 0 0 1 3-3h11",
  scissors: "M7 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6z M7 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6z M9.5 7.5L20 18 M9.5 16.5L20 6",
  text: "M5 6V5h14v1 M12 5v14 M9 19h6",
  wand: "M4 20L15 9 M14 4v2 M19 9h2 M17.5 5.5l1.5-1.5 M13 8l3 3",
  note: "M6 3h9l4 4v14H6z M15 3v4h4 M9 12h7 M9 16h5",
  gear: "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z M19 12l2-1-1-3-2.2.3-1.5-1.6.3-2.2-3-1-1 2h-2l-1-2-3 1 .3 2.2L5.6 8.3 3.4 8l-1 3 2 1v0l-2 1 1 3 2.2-.3 1.5 1.6-.3 2.2 3 1 1-2h2l1 2 3-1-.3-2.2 1.6-1.5 2.2.3 1-3z",
  help: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7v.5 M12 17.5v.01",
  github:
    "M9 19c-4 1.5-4-2-6-2.5 M15 21v-3.5c0-1 .1-1.4-.5-2 2.8-.3 5.5-1.4 5.5-6a4.7 4.7 0 0 0-1.3-3.2 4.4 4.4 0 0 0-.1-3.2s-1.1-.3-3.5 1.3a12 12 0 0 0-6.2 0C6.5 2.8 5.4 3.1 5.4 3.1a4.4 4.4 0 0 0-.1 3.2A4.7 4.7 0 0 0 4 9.5c0 4.6 2.7 5.7 5.5 6-.6.6-.6 1.2-.5 2V21",
  sliders: "M4 6h10 M18 6h2 M4 12h4 M12 12h8 M4 18h12 M20 18h0 M16 4v4 M10 10v4 M18 16v4",
  monitor: "M3 5h18v11H3z M8 20h8 M12 16v4",
  hash: "M5 9h14 M5 15h14 M10 4L8 20 M16 4l-2 16",
  chip: "M7 7h10v10H7z M10 3v4 M14 3v4 M10 17v4 M14 17v4 M3 10h4 M3 14h4 M17 10h4 M17 14h4",
  shield: "M12 3l7 3v6c0 4-3 7.5-7 9-4-1.5-7-5-7-9V6z",
  "cloud-off": "M7 18h10a4 4 0 0 0 .7-7.9A6 6 0 0 0 6.3 9.2 4.5 4.5 0 0 0 7 18z M3 3l18 18",
  pencil: "M4 20h4L19 9l-4-4L4 16z M13.5 6.5l4 4",
  search: "M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z M16 16l4 4",
  "zoom-in": "M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z M16 16l4 4 M8 11h6 M11 8v6",
  "zoom-out": "M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z M16 16l4 4 M8 11h6",
  frame: "M4 9V4h5 M15 4h5v5 M20 15v5h-5 M9 20H4v-5",
  graph: "M6 7a2 2 0 1 0 0-.01z M18 6a2 2 0 1 0 0-.01z M12 18a2 2 0 1 0 0-.01z M8 7h8 M7 9l4 7 M17 8l-4 8",
  "dotted-ring": "M12 3v1 M12 20v1 M3 12h1 M20 12h1 M5.6 5.6l.7.7 M17.7 17.7l.7.7 M5.6 18.4l.7-.7 M17.7 6.3l.7-.7",
  "two-circles": "M9 15a5 5 0 1 0 0-10 5 5 0 0 0 0 10z M15 19a5 5 0 1 0 0-10 5 5 0 0 0 0 10z",
  "node-triangle": "M12 4l8 15H4z",
  play: "M8 5l11 7-11 7z",
  pause: "M8 5v14 M16 5v14",
  "chevron-right": "M9 6l6 6-6 6",
  "arrow-left": "M19 12H5 M11 6l-6 6 6 6",
  "arrow-right": "M5 12h14 M13 6l6 6-6 6",
  tree: "M5 4h5v4H5z M14 10h5v4h-5z M14 17h5v4h-5z M7.5 8v11H14 M7.5 12H14",
  copy: "M9 9h11v11H9z M5 15H4V4h11v1",
  trash: "M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13",
  layers: "M12 3l9 5-9 5-9-5z M3 13l9 5 9-5",
  cursor: "M8 4H6v16h2 M16 4h2v16h-2 M12 7v10",
  download: "M12 3v11 M8 10l4 4 4-4 M4 15v5h16v-5",
  sparkles: "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z M19 16v4 M17 18h4",
  info: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z M12 11v6 M12 7.5v.01",
  check: "M5 12.5l4.5 4.5L19 7",
  "chevron-down": "M6 9l6 6 6-6",
};

export type IconName = keyof typeof PATHS | string;

export function Icon({
  name,
  size = 20,
  className,
  ...rest
}: { name: IconName; size?: number } & SVGProps<SVGSVGElement>) {
  return (
    <svg
      className={className ? `icon ${className}` : "icon"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      <path d={PATHS[name] ?? PATHS.info} />
    </svg>
  );
}

export function GitHubIcon(props: { size?: number }) {
  return <Icon name="github" {...props} />;
}

// The brand's pixel mark: a 10 x 10 grid of filled squares, drawn with crisp edges.
const MARK = [
  "0011111100",
  "0111111110",
  "1100000011",
  "1101101011",
  "1101101011",
  "1100000011",
  "1101111011",
  "1100000011",
  "0111111110",
  "0011111100",
];
export function KivoMarkIcon({ size = 16, className }: { size?: number; className?: string }) {
  const cells = [];
  for (let y = 0; y < 10; y++)
    for (let x = 0; x < 10; x++)
      if (MARK[y][x] === "1") cells.push(<rect key={`${x}-${y}`} x={x} y={y} width={1} height={1} />);
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 10 10"
      shapeRendering="crispEdges"
      fill="currentColor"
      aria-hidden="true"
      focusable="false"
    >
      {cells}
    </svg>
  );
}
