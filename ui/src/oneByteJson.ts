// JSON text for local storage that WebKit counts at one byte a character. WebKit holds a
// text in 8 bits when every character is Latin-1 and counts it at one byte a character,
// otherwise at two; a text put together from any piece held in 16 bits is held in 16
// bits too, even when all its characters are Latin-1 (a name the program answered with
// an "ö" in it arrives so). One such name in a stored map of thousands of entries then
// halves what the storage can hold.
//
// So characters beyond Latin-1 are written as JSON's `\u` escapes (a character beyond
// the BMP as its two surrogates), which `JSON.parse` reads back as the same value, and
// the text is decoded afresh from its UTF-8 bytes: WebKit's decoder gives a text that
// has no character beyond Latin-1 in 8 bits, whatever the pieces it was made from. Texts
// joined from such texts are held in 8 bits too.

const beyondLatin1 = /[\u0100-\uffff]+/g;

const escapeRun = (run: string) => {
  let escaped = '';
  for (let i = 0; i < run.length; i++) escaped += `\\u${run.charCodeAt(i).toString(16).padStart(4, '0')}`;
  return escaped;
};

// An already made JSON text with every character beyond Latin-1 escaped.
export function escapeBeyondLatin1(json: string): string {
  return json.replace(beyondLatin1, escapeRun);
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// JSON texts, each with its characters beyond Latin-1 escaped and held in 8 bits. They
// are decoded as one text (a JSON text holds no line feed of its own), which costs far
// less than one decoder call each.
export function oneByteTexts(jsonTexts: readonly string[]): string[] {
  if (jsonTexts.length === 0) return [];
  return decoder.decode(encoder.encode(jsonTexts.map(escapeBeyondLatin1).join('\n'))).split('\n');
}

// `value` as JSON text with no character beyond Latin-1, held in 8 bits; undefined for
// a value JSON has no text for. Throws where `JSON.stringify` throws.
export function oneByteJson(value: unknown): string | undefined {
  const json = JSON.stringify(value) as string | undefined;
  return json === undefined ? undefined : oneByteTexts([json])[0];
}
