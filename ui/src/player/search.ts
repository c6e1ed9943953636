// The search of the two library views. Blanks alone search nothing; otherwise the text,
// lowercased but untrimmed, must occur in one of the fields, so a trailing blank only
// matches where a blank follows the term.
export function matchesSearch(search: string, fields: readonly (string | null)[]): boolean {
  if (search.trim() === '') return true;
  const needle = search.toLowerCase();
  return fields.some((field) => field !== null && field.toLowerCase().includes(needle));
}
