/// <reference types="vite/client" />
interface ImportMetaEnv {
  readonly VITE_VX_WEB_ORIGIN?: string;
}
