import { describe, expect, it } from 'vitest';
import { escapeHtml } from './html';

describe('escapeHtml', () => {
  it.each([
    ['markup', '<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ['an attribute end', `a" data-action='play`, 'a&quot; data-action=&#39;play'],
    ['an entity', 'Fish &amp; Chips & more', 'Fish &amp;amp; Chips &amp; more'],
    ['names beyond ASCII as they are', 'Чайка – 交響曲 🎻', 'Чайка – 交響曲 🎻'],
  ])('keeps %s as text', (_name, text, html) => {
    expect(escapeHtml(text)).toBe(html);
    const holder = document.createElement('div');
    holder.innerHTML = `<span title="${escapeHtml(text)}">${escapeHtml(text)}</span>`;
    expect(holder.children).toHaveLength(1);
    expect(holder.firstElementChild!.children).toHaveLength(0);
    expect([holder.textContent, holder.firstElementChild!.getAttribute('title')]).toEqual([text, text]);
  });
});
