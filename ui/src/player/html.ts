// Markup of a library row's inside, as text: the rows of long lists hand WebKit their
// insides as HTML (see rowEvents), so every text put into it goes through `escapeHtml`.

const escapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// The text as HTML text or attribute value: it can open, close or end nothing.
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (character) => escapes[character]);
}
