import { config } from "@fortawesome/fontawesome-svg-core";
import { FontAwesomeIcon } from "@fortawesome/react-fontawesome";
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
} from "@fortawesome/free-solid-svg-icons";

// The icon styles ship in the page's stylesheet instead of being injected at run time.
config.autoAddCss = false;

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
  return <FontAwesomeIcon icon={ICONS[name]} className={className || undefined} aria-hidden="true" />;
}
