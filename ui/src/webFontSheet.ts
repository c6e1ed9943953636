// The web-font service's stylesheet is linked as a print sheet, which the first paint does
// not wait for, and switched on here once it has arrived (an inline onload handler would
// be refused by the page's content-security policy). Offline it never arrives and the
// embedded faces serve.
export function switchOnWhenLoaded(link: HTMLLinkElement | null): void {
  if (link === null) return;
  const switchOn = () => {
    link.media = 'all';
  };
  // It may have arrived before this script ran.
  if (link.sheet !== null) switchOn();
  else link.addEventListener('load', switchOn, { once: true });
}
