import {
  faArrowUpRightFromSquare,
  faBookOpen,
  faCalendarDays,
  faCheck,
  faChevronDown,
  faChevronLeft,
  faChevronRight,
  faCircleInfo,
  faCircleNotch,
  faClock,
  faCopy,
  faDownload,
  faFileLines,
  faGear,
  faHeadphones,
  faLayerGroup,
  faMagnifyingGlass,
  faMicrophone,
  faPlus,
  faRightFromBracket,
  faRotate,
  faSliders,
  faTrash,
  faWandMagicSparkles,
  faXmark,
  type IconDefinition,
} from "@fortawesome/free-solid-svg-icons";

// Font Awesome's own markup for an icon, drawn from the icon's definition: its rendering library
// weighs several times the icons the page uses and would load before the page's entry. The
// icon styles (svg-inline--fa) ship in the page's stylesheet.
export function SvgIcon({ icon, className }: { icon: IconDefinition; className?: string }) {
  const [width, height, , , path] = icon.icon;
  return (
    <svg
      data-prefix={icon.prefix}
      data-icon={icon.iconName}
      className={["svg-inline--fa", `fa-${icon.iconName}`, className].filter(Boolean).join(" ")}
      role="img"
      viewBox={`0 0 ${width} ${height}`}
      aria-hidden="true"
    >
      <path fill="currentColor" d={typeof path === "string" ? path : path.join(" ")} />
    </svg>
  );
}

const ICONS = {
  external: faArrowUpRightFromSquare,
  book: faBookOpen,
  calendar: faCalendarDays,
  check: faCheck,
  down: faChevronDown,
  left: faChevronLeft,
  right: faChevronRight,
  info: faCircleInfo,
  clock: faClock,
  layers: faLayerGroup,
  signOut: faRightFromBracket,
  loading: faCircleNotch,
  copy: faCopy,
  download: faDownload,
  file: faFileLines,
  settings: faGear,
  audio: faHeadphones,
  search: faMagnifyingGlass,
  mic: faMicrophone,
  plus: faPlus,
  refresh: faRotate,
  sliders: faSliders,
  trash: faTrash,
  sparkle: faWandMagicSparkles,
  close: faXmark,
} as const;

export type IconName = keyof typeof ICONS;

export function Icon({ name, className = "" }: { name: IconName; className?: string }) {
  return <SvgIcon icon={ICONS[name]} className={className || undefined} />;
}
