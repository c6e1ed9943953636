import { afterEach, describe, expect, it, vi } from 'vitest';
import { setRoomSource, writeStored } from './storage';
import { useQuotaStorage } from './testing/quotaStorage';

afterEach(() => {
  setRoomSource(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('writing to a full storage', () => {
  it('asks the room source for the growth and tries again until the text fits', () => {
    const storage = useQuotaStorage(100);
    storage.setItem('spare', 'x'.repeat(80));
    storage.setItem('q', 'aa');
    const asked: number[] = [];
    setRoomSource({
      key: 'spare',
      giveRoom: (chars) => {
        asked.push(chars);
        storage.setItem('spare', storage.getItem('spare')!.slice(10));
        return true;
      },
    });
    expect(writeStored('q', 'a'.repeat(30))).toBe(true);
    expect(storage.getItem('q')).toBe('a'.repeat(30));
    // 12 characters are free and the text grows by 28: it takes two rounds of 10.
    expect(asked).toEqual([28, 28]);
  });

  it('gives up, keeping what is stored, when the source has nothing left or storage fails otherwise', () => {
    const storage = useQuotaStorage(50);
    storage.setItem('q', 'old');
    const giveRoom = vi.fn(() => false);
    setRoomSource({ key: 'spare', giveRoom });
    expect(writeStored('q', 'n'.repeat(60))).toBe(false);
    expect(storage.getItem('q')).toBe('old');
    expect(giveRoom).toHaveBeenCalledTimes(1);

    // The source's own key, and a refusal that is not for lack of room, ask for nothing.
    expect(writeStored('spare', 'n'.repeat(60))).toBe(false);
    vi.spyOn(storage, 'setItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(writeStored('q', 'new')).toBe(false);
    expect(giveRoom).toHaveBeenCalledTimes(1);
  });
});
