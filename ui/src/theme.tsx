import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { backend, type ThemeKey } from './backend';

export type { ThemeKey };

export interface ThemePalette {
  name: string;
  surface: string;
  sub: string;
  menuBg: string;
  line: string;
  border: string;
  ink: string;
  muted: string;
  faint: string;
  blue: string;
  blueDark: string;
  blueSoft: string;
  accentText: string;
  shadow: string;
  rec: {
    red: string;
    redText: string;
    redSoft: string;
    redBorder: string;
    green: string;
    greenSoft: string;
  };
  isDark: boolean;
}

export const THEME_KEYS: readonly ThemeKey[] = ['cream', 'white', 'dark'];
export const DEFAULT_THEME: ThemeKey = 'white';
export const THEME_STORAGE_KEY = 'vx.theme';

export function is_theme_key(v: unknown): v is ThemeKey {
  return v === 'cream' || v === 'white' || v === 'dark';
}

export const themes: Record<ThemeKey, ThemePalette> = {
  cream: {
    name: 'Cream',
    surface: '#fffff0',
    sub: '#fcfbed',
    menuBg: '#ffffff',
    line: '#ede9dc',
    border: '#d7d3c6',
    ink: '#1a1a1a',
    muted: '#606060',
    faint: '#a19d92',
    blue: '#0a06f7',
    blueDark: '#0006b7',
    blueSoft: '#dfe6fd',
    accentText: '#0a06f7',
    shadow: '0 26px 64px -20px rgba(40,28,0,0.34), 0 6px 18px -10px rgba(40,28,0,0.14)',
    rec: {
      red: '#eb1700',
      redText: '#eb1700',
      redSoft: '#ffe3dd',
      redBorder: '#fdb3bf',
      green: '#016730',
      greenSoft: '#e4fbe7',
    },
    isDark: false,
  },
  white: {
    name: 'Crisp White',
    surface: '#ffffff',
    sub: '#f5f5f7',
    menuBg: '#ffffff',
    line: '#ececef',
    border: '#e1e1e6',
    ink: '#16161b',
    muted: '#56565f',
    faint: '#9696a1',
    blue: '#0a06f7',
    blueDark: '#0006b7',
    blueSoft: '#e8ebff',
    accentText: '#0a06f7',
    shadow: '0 30px 70px -22px rgba(20,20,40,0.45), 0 8px 22px -12px rgba(20,20,40,0.22)',
    rec: {
      red: '#e21500',
      redText: '#d11400',
      redSoft: '#ffe7e2',
      redBorder: '#ffc2b8',
      green: '#0a7a3c',
      greenSoft: '#e6f8ec',
    },
    isDark: false,
  },
  dark: {
    name: 'Charcoal Dark',
    surface: '#18181d',
    sub: '#212128',
    menuBg: '#212128',
    line: '#2d2d36',
    border: '#34343e',
    ink: '#f3f2ee',
    muted: '#a7a7b2',
    faint: '#6d6d78',
    blue: '#0a06f7',
    blueDark: '#1a16ff',
    blueSoft: '#222647',
    accentText: '#9aa2ff',
    shadow: '0 30px 70px -20px rgba(0,0,0,0.7), 0 0 0 1px rgba(255,255,255,0.04)',
    rec: {
      red: '#ff4632',
      redText: '#ff6f5e',
      redSoft: 'rgba(255,70,50,0.13)',
      redBorder: 'rgba(255,70,50,0.42)',
      green: '#3fcf6e',
      greenSoft: 'rgba(63,207,110,0.14)',
    },
    isDark: true,
  },
};

export interface ThemeContextValue {
  theme: ThemePalette;
  themeKey: ThemeKey;
  setThemeKey: (k: ThemeKey) => void;
}

export const ThemeContext = createContext<ThemeContextValue>({
  theme: themes.white,
  themeKey: 'white',
  setThemeKey: () => {},
});

/** The program's stored choice first, then the page's own copy, then the default. */
export async function load_theme(): Promise<ThemeKey> {
  try {
    const stored = await backend.getTheme();
    if (is_theme_key(stored)) return stored;
  } catch {
    // fall through to local storage
  }
  try {
    const local = window.localStorage.getItem(THEME_STORAGE_KEY);
    if (is_theme_key(local)) return local;
  } catch {
    // unreadable storage: default
  }
  return DEFAULT_THEME;
}

export function ThemeProvider({ children }: { children?: ReactNode }) {
  const [themeKey, setKey] = useState<ThemeKey>(DEFAULT_THEME);

  useEffect(() => {
    let alive = true;
    void load_theme().then((k) => {
      if (alive) setKey(k);
    });
    return () => {
      alive = false;
    };
  }, []);

  const setThemeKey = useCallback((k: ThemeKey) => {
    setKey(k);
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, k);
    } catch {
      // the choice still holds for this run
    }
    backend.setTheme(k).catch(() => {});
  }, []);

  const value = useMemo(() => ({ theme: themes[themeKey], themeKey, setThemeKey }), [themeKey, setThemeKey]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemePalette {
  return useContext(ThemeContext).theme;
}

export function useThemeContext(): ThemeContextValue {
  return useContext(ThemeContext);
}
