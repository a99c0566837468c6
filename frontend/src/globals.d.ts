// Constants the build puts into the pages.
declare const __APP_VERSION__: string;
