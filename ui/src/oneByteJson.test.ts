import { describe, expect, it } from 'vitest';
import { oneByteJson } from './oneByteJson';

const beyondLatin1 = /[^\u0000-\u00ff]/;

describe('oneByteJson', () => {
  it.each([
    ['Latin-1 as itself', { path: '/Musik/Größe à la carte.flac' }, '{"path":"/Musik/Größe à la carte.flac"}'],
    ['Cyrillic as escapes', ['Чайка'], '["\\u0427\\u0430\\u0439\\u043a\\u0430"]'],
    ['Japanese as escapes', { '/m/交響曲.flac': 1 }, '{"/m/\\u4ea4\\u97ff\\u66f2.flac":1}'],
    ['a character beyond the BMP as its two surrogates', '🎻 Dvořák', '"\\ud83c\\udfbb Dvo\\u0159ák"'],
    ['JSON’s own escapes unchanged', 'a "b" \\ \n\u0001', JSON.stringify('a "b" \\ \n\u0001')],
  ])('writes %s and reads back the same value', (_name, value, text) => {
    const written = oneByteJson(value)!;
    expect(written).toBe(text);
    expect(beyondLatin1.test(written)).toBe(false);
    expect(JSON.parse(written)).toEqual(value);
  });

  it('reads a map of mixed names back unchanged', () => {
    const names = ['Größe', 'Чайковский', '交響曲', '🎻🎹', 'Ελληνικά', 'Französisch historisch (435 Hz)'];
    const map = Object.fromEntries(names.map((name, i) => [`/music/${name} ${i}.flac`, { nearest_tuning: name, hz: 430 + i }]));
    const written = oneByteJson(map)!;
    expect(beyondLatin1.test(written)).toBe(false);
    expect(JSON.parse(written)).toEqual(map);
    expect(Object.keys(JSON.parse(written))).toEqual(Object.keys(map));
  });

  it('has no text for a value JSON has none for', () => {
    expect(oneByteJson(undefined)).toBeUndefined();
  });
});
