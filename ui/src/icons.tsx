import type { CSSProperties, ReactNode } from 'react';
import { useTheme } from './theme';

interface IconProps {
  size?: number;
  style?: CSSProperties;
}

function stroked(width: number, defaultSize: number, body: ReactNode) {
  return function Icon({ size = defaultSize, style }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={width}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        style={{ display: 'block', flexShrink: 0, ...style }}
      >
        {body}
      </svg>
    );
  };
}

export const icons = {
  check: stroked(2.2, 14, <path d="M5 12.5l4.5 4.5L19 7.5" />),
  refresh: stroked(
    2,
    14,
    <>
      <path d="M20 11a8 8 0 0 0-14.3-4.9L4 8" />
      <path d="M4 4v4h4" />
      <path d="M4 13a8 8 0 0 0 14.3 4.9L20 16" />
      <path d="M20 20v-4h-4" />
    </>,
  ),
  screen: stroked(
    1.8,
    16,
    <>
      <rect x="3" y="4" width="18" height="12" rx="2" />
      <path d="M12 16v4" />
      <path d="M8 20h8" />
    </>,
  ),
  pointer: stroked(1.8, 16, <path d="M5 3l14 7.5-6.2 1.7L10 19z" />),
  mic: stroked(
    1.8,
    16,
    <>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0" />
      <path d="M12 17.5V21" />
    </>,
  ),
  gear: stroked(
    1.8,
    15,
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
    </>,
  ),
  signout: stroked(
    1.8,
    15,
    <>
      <path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4" />
      <path d="M16 17l5-5-5-5" />
      <path d="M21 12H9" />
    </>,
  ),
  back: stroked(2, 16, <path d="M15 18l-6-6 6-6" />),
};

// The maker's mark: a lens between three mirrored pairs of petals, one even-odd path,
// symmetric about the horizontal centre line of its 94 x 104 box.
const LOGO_PATH = [
  'M20 52C35 40 59 40 74 52C59 64 35 64 20 52Z',
  'M10 30C30 10 64 10 84 30C64 22 30 22 10 30Z',
  'M10 74C30 94 64 94 84 74C64 82 30 82 10 74Z',
  'M4 42C4 36 14 34 16 40C17 44 10 47 4 42Z',
  'M4 62C4 68 14 70 16 64C17 60 10 57 4 62Z',
  'M90 42C90 36 80 34 78 40C77 44 84 47 90 42Z',
  'M90 62C90 68 80 70 78 64C77 60 84 57 90 62Z',
].join('');

export function LogoMark({ size = 28, color }: { size?: number; color?: string }) {
  const t = useTheme();
  return (
    <svg
      width={size}
      height={(size * 104) / 94}
      viewBox="0 0 94 104"
      aria-hidden="true"
      style={{ display: 'block', flexShrink: 0 }}
    >
      <path d={LOGO_PATH} fill={color ?? t.blue} fillRule="evenodd" />
    </svg>
  );
}

export function ProductTile({ size = 64 }: { size?: number }) {
  return (
    <div
      style={{
        width: size,
        height: size,
        flexShrink: 0,
        borderRadius: 0.26 * size,
        background: 'linear-gradient(160deg, #2a27ff 0%, #0a06f7 52%, #0006b7 100%)',
        boxShadow: `0 ${0.12 * size}px ${0.32 * size}px ${-0.1 * size}px rgba(10,6,247,0.42)`,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <LogoMark size={0.55 * size} color="#fffff0" />
    </div>
  );
}
