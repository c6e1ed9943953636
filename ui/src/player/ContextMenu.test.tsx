import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { ContextMenu } from './ContextMenu';


describe('ContextMenu', () => {
  it('shows nothing while closed', () => {
    const { container } = render(<ContextMenu menu={null} onClose={() => {}} items={[{ label: 'x', action: () => {} }]} />);
    expect(container.innerHTML).toBe('');
  });

  it('opens at its position over a layer that closes it, each item calling its action', () => {
    const onClose = vi.fn();
    const first = vi.fn();
    const second = vi.fn();
    render(
      <ContextMenu
        menu={{ track: 'a', x: 290, y: 580 }}
        onClose={onClose}
        items={[
          { label: 'Jetzt abspielen', action: first },
          { label: 'Als nächstes', action: second },
        ]}
      />,
    );
    const box = screen.getByRole('menu');
    expect([box.style.left, box.style.top]).toEqual(['290px', '580px']);
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['Jetzt abspielen', 'Als nächstes']);

    fireEvent.click(screen.getAllByRole('menuitem')[1]);
    expect(second).toHaveBeenCalledTimes(1);
    expect(first).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.click(screen.getByTestId('menu-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
