// A provider's custom name on its detail screen: follows the stored name until focused, commits
// on blur or Enter, and Escape puts the stored name back.
import { useRef, useState } from 'preact/hooks';
import { CUSTOM_NAME_MAX, customName, withCustomName } from '../app/rename-sheet';
import type { ProviderCatalogView } from '../dashboard/catalog-view';
import type { JsonObject } from '../host/types';
import './api-key-section.css';

export interface NameSectionProps {
  settings: JsonObject;
  providerId: string;
  catalog: ProviderCatalogView;
  onSettingsChange: (settings: JsonObject) => void;
}

export function NameSection({ settings, providerId, catalog, onSettingsChange }: NameSectionProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const restoring = useRef(false);
  const defaultName = catalog.provider(providerId)?.displayName ?? providerId;
  const stored = customName(settings, providerId);

  const commit = () => {
    const typed = field.current?.value ?? editing;
    setEditing(null);
    if (restoring.current || typed === null) {
      restoring.current = false;
      return;
    }
    const next = withCustomName(settings, providerId, typed);
    if (next) onSettingsChange(next);
  };

  return (
    <section class="provider-name-section" aria-labelledby={`provider-name-${providerId}`}>
      <h2 id={`provider-name-${providerId}`}>Name</h2>
      <div class="provider-name-card">
        <input
          ref={field}
          class="provider-name-field"
          type="text"
          maxLength={CUSTOM_NAME_MAX}
          autocomplete="off"
          placeholder={defaultName}
          aria-label={`Name for ${defaultName}`}
          value={editing ?? stored}
          onFocus={() => setEditing(stored)}
          onInput={(event) => setEditing((event.currentTarget as HTMLInputElement).value)}
          onBlur={commit}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              field.current?.blur();
            } else if (event.key === 'Escape') {
              event.preventDefault();
              event.stopPropagation();
              restoring.current = true;
              if (field.current) field.current.value = stored;
              field.current?.blur();
            }
          }}
        />
      </div>
    </section>
  );
}
