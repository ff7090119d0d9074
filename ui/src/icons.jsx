// Line icons on a 24-unit grid, drawn in the current text colour.
export const iconProps = (size, strokeWidth = 1.6) => ({
  width: size,
  height: size,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
});

export const LogoMark = ({ size = 22 }) => (
  <svg {...iconProps(size, 1.8)}>
    <rect x="3" y="3" width="18" height="18" rx="5" />
    <path d="M8 15.5c0-2.2 1.8-4 4-4s4 1.8 4 4" />
    <circle cx="12" cy="8.5" r="1.2" />
  </svg>
);

export const LockIcon = ({ size = 18 }) => (
  <svg {...iconProps(size)}>
    <rect x="5" y="11" width="14" height="10" rx="2" />
    <path d="M8 11V8a4 4 0 0 1 8 0v3" />
  </svg>
);

export const PlusIcon = ({ size = 16 }) => (
  <svg {...iconProps(size, 1.8)}>
    <path d="M12 5v14M5 12h14" />
  </svg>
);

export const CheckIcon = ({ size = 22 }) => (
  <svg {...iconProps(size, 1.8)}>
    <path d="M5 12.5l4.5 4.5L19 7.5" />
  </svg>
);

// The file icon's outline, also drawn into the tiles' raster glyph (fileGlyph.js).
export const filePaths = ['M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z', 'M14 3v5h5'];
export const fileStroke = 1.4;

export const FileIcon = ({ size = 18 }) => (
  <svg {...iconProps(size, fileStroke)}>
    {filePaths.map((d) => (
      <path key={d} d={d} />
    ))}
  </svg>
);

export const FolderIcon = ({ size = 18 }) => (
  <svg {...iconProps(size, 1.4)}>
    <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
  </svg>
);

export const FolderPlusIcon = ({ size = 16 }) => (
  <svg {...iconProps(size)}>
    <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
    <path d="M12 10.5v5M9.5 13h5" />
  </svg>
);

export const ListIcon = ({ size = 16 }) => (
  <svg {...iconProps(size)}>
    <path d="M9 6h11M9 12h11M9 18h11" />
    <path d="M4.5 6h.01M4.5 12h.01M4.5 18h.01" />
  </svg>
);

export const GridIcon = ({ size = 16 }) => (
  <svg {...iconProps(size)}>
    <rect x="4" y="4" width="6.5" height="6.5" rx="1.5" />
    <rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" />
    <rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" />
    <rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5" />
  </svg>
);

export const UpIcon = ({ size = 16 }) => (
  <svg {...iconProps(size)}>
    <path d="M12 19V5M6 11l6-6 6 6" />
  </svg>
);

export const ChevronIcon = ({ size = 14, dir }) => (
  <svg {...iconProps(size, 1.8)}>
    <path d={dir === 'left' ? 'M15 6l-6 6 6 6' : 'M9 6l6 6-6 6'} />
  </svg>
);

export const CloseIcon = ({ size = 18 }) => (
  <svg {...iconProps(size, 1.8)}>
    <path d="M6 6l12 12M18 6L6 18" />
  </svg>
);

export const HelpIcon = ({ size = 16 }) => (
  <svg {...iconProps(size)}>
    <circle cx="12" cy="12" r="9" />
    <path d="M9.5 9.5a2.5 2.5 0 0 1 4.9.7c0 1.7-2.4 2.2-2.4 3.8" />
    <path d="M12 17h.01" />
  </svg>
);

export const SunIcon = ({ size = 18 }) => (
  <svg {...iconProps(size)}>
    <circle cx="12" cy="12" r="4" />
    <path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4" />
  </svg>
);

export const MoonIcon = ({ size = 18 }) => (
  <svg {...iconProps(size)}>
    <path d="M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z" />
  </svg>
);

export const MonitorIcon = ({ size = 18 }) => (
  <svg {...iconProps(size)}>
    <rect x="3" y="4" width="18" height="12" rx="2" />
    <path d="M9 20h6M12 16v4" />
  </svg>
);

export const GearIcon = ({ size = 16 }) => (
  <svg {...iconProps(size)}>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
  </svg>
);

export const KeyboardIcon = ({ size = 16 }) => (
  <svg {...iconProps(size)}>
    <rect x="2.5" y="6" width="19" height="12" rx="2" />
    <path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M8 14h8" />
  </svg>
);

export const GlobeIcon = ({ size = 16 }) => (
  <svg {...iconProps(size)}>
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" />
  </svg>
);
