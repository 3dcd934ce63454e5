import { backend } from './backend';
import { font_mono, font_sans } from './fonts';
import { LogoMark, ProductTile } from './icons';
import { useTheme } from './theme';

// The maker's web origin for the legal pages; a build setting, the sign-in server's default origin.
export const WEB_ORIGIN: string = (import.meta.env.VITE_VX_WEB_ORIGIN as string | undefined) || 'https://zelvane.com';
export const TERMS_URL = `${WEB_ORIGIN}/legal/terms-of-service`;
export const PRIVACY_URL = `${WEB_ORIGIN}/legal/privacy-policy`;

export function SignInScreen({ signingIn, onSignIn }: { signingIn: boolean; onSignIn: () => void }) {
  const t = useTheme();
  const link = { color: t.muted, textDecoration: 'underline', cursor: 'pointer' } as const;
  const open = (url: string) => () => {
    backend.openUrl(url).catch(() => {});
  };

  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        textAlign: 'center',
        padding: '6px 16px 16px',
      }}
    >
      <ProductTile size={56} />
      <h1 style={{ margin: '18px 0 0', fontSize: 21, fontWeight: 500, letterSpacing: '-0.025em', color: t.ink }}>Zelvane</h1>
      <p style={{ margin: '9px 0 0', fontSize: 13.5, lineHeight: 1.5, color: t.muted, maxWidth: 270 }}>
        Sign in to record and submit task sessions.
      </p>
      <button
        type="button"
        disabled={signingIn}
        onClick={onSignIn}
        style={{
          all: 'unset',
          boxSizing: 'border-box',
          width: '100%',
          marginTop: 22,
          padding: '11px 16px',
          borderRadius: 999,
          border: `1px solid ${t.blue}`,
          color: '#fff',
          fontFamily: font_sans,
          fontWeight: 500,
          fontSize: 14,
          letterSpacing: '-0.01em',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 9,
          background: signingIn ? '#8a87f0' : t.blue,
          cursor: signingIn ? 'default' : 'pointer',
        }}
      >
        <LogoMark size={15} color="#fff" />
        <span>{signingIn ? 'Opening browser…' : 'Continue with Zelvane'}</span>
      </button>
      <p style={{ margin: '13px 0 0', fontSize: 11.5, color: t.faint, lineHeight: 1.5, maxWidth: 280 }}>
        By continuing you agree to our{' '}
        <span role="link" style={link} onClick={open(TERMS_URL)}>
          Terms
        </span>{' '}
        &amp;{' '}
        <span role="link" style={link} onClick={open(PRIVACY_URL)}>
          Privacy
        </span>
        .
      </p>
      <div
        style={{
          width: '100%',
          boxSizing: 'border-box',
          marginTop: 16,
          borderTop: `1px solid ${t.line}`,
          paddingTop: 13,
          fontFamily: font_mono,
          fontSize: 10,
          color: t.faint,
          letterSpacing: '0.06em',
          textAlign: 'center',
        }}
      >
        SOC 2 · GDPR
      </div>
    </div>
  );
}
