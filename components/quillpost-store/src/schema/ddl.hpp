#pragma once
// The stored table definitions: the version-1 creation script and the statements of the migration steps. The
// database file is a persisted format: a released text here never changes; a schema change is a new step.

#include <string_view>

namespace quillpost::store::schema {

inline constexpr std::string_view kCreateVersion1 = R"sql(PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE schema_version (
  version INTEGER NOT NULL
);
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('ruzuvir','ews','imap','pop3','gmail','local')),
  display_name TEXT NOT NULL,
  email TEXT NOT NULL,
  colour TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  sync_window_days INTEGER,
  settings_json TEXT NOT NULL,
  credential_ref TEXT,
  capabilities_json TEXT,
  status TEXT NOT NULL DEFAULT 'offline',
  status_detail TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE identities (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT,
  email TEXT NOT NULL,
  reply_to TEXT,
  signature_html TEXT,
  signature_text TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  remote_id TEXT
);
CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  parent_id INTEGER REFERENCES folders(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  full_path TEXT NOT NULL,
  role TEXT CHECK (role IN ('inbox','drafts','sent','trash','junk','archive','outbox','all','flagged','important')),
  remote_id TEXT,
  remote_rev TEXT,
  sync_token TEXT,
  uidvalidity INTEGER,
  total_count INTEGER NOT NULL DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0,
  is_subscribed INTEGER NOT NULL DEFAULT 1,
  is_virtual INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  last_sync_at INTEGER,
  UNIQUE (account_id, remote_id)
);
CREATE INDEX folders_account ON folders(account_id, parent_id);
CREATE TABLE blobs (
  hash BLOB PRIMARY KEY,
  size INTEGER NOT NULL,
  stored_size INTEGER NOT NULL,
  compressed INTEGER NOT NULL DEFAULT 0,
  refcount INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE threads (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  remote_thread_id TEXT,
  subject_norm TEXT,
  newest_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX threads_remote ON threads(account_id, remote_thread_id);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  remote_id TEXT,
  remote_rev TEXT,
  fingerprint BLOB,
  message_id TEXT,
  thread_id INTEGER REFERENCES threads(id),
  blob_hash BLOB REFERENCES blobs(hash),
  size INTEGER,
  received_at INTEGER NOT NULL,
  sent_at INTEGER,
  from_json TEXT NOT NULL,
  to_json TEXT,
  cc_json TEXT,
  bcc_json TEXT,
  reply_to_json TEXT,
  subject TEXT,
  snippet TEXT,
  seen INTEGER NOT NULL DEFAULT 0,
  flagged INTEGER NOT NULL DEFAULT 0,
  answered INTEGER NOT NULL DEFAULT 0,
  forwarded INTEGER NOT NULL DEFAULT 0,
  draft INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  junk INTEGER NOT NULL DEFAULT 0,
  importance INTEGER NOT NULL DEFAULT 0,
  keywords_json TEXT NOT NULL DEFAULT '[]',
  sidecar_json TEXT,
  followup_due INTEGER,
  followup_done INTEGER,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  attachments_json TEXT,
  body_cached INTEGER NOT NULL DEFAULT 0,
  in_flight_job_id INTEGER,
  UNIQUE (account_id, folder_id, remote_id)
);
CREATE INDEX messages_folder_date ON messages(folder_id, received_at DESC);
CREATE INDEX messages_fingerprint ON messages(fingerprint);
CREATE INDEX messages_message_id ON messages(account_id, message_id);
CREATE INDEX messages_thread ON messages(thread_id);
CREATE INDEX messages_flagged ON messages(flagged) WHERE flagged = 1;
CREATE TABLE message_folders (
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  PRIMARY KEY (message_id, folder_id)
);
CREATE TABLE categories (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  colour TEXT NOT NULL,
  shortcut TEXT,
  keyword_mappings_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE message_categories (
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  PRIMARY KEY (message_id, category_id)
);
CREATE VIRTUAL TABLE messages_fts USING fts5(
  subject, from_text, to_text, body, attachment_names,
  content='',
  tokenize='unicode61 remove_diacritics 2'
);
CREATE TABLE messages_fts_map (
  message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
  fts_rowid INTEGER NOT NULL
);
CREATE TABLE calendars (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  colour TEXT NOT NULL,
  remote_id TEXT,
  remote_rev TEXT,
  sync_token TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  can_write INTEGER NOT NULL DEFAULT 1,
  is_shared INTEGER NOT NULL DEFAULT 0,
  owner TEXT,
  is_visible INTEGER NOT NULL DEFAULT 1,
  UNIQUE (account_id, remote_id)
);
CREATE TABLE events (
  id INTEGER PRIMARY KEY,
  calendar_id INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  remote_id TEXT,
  remote_rev TEXT,
  uid TEXT NOT NULL,
  recurrence_id TEXT,
  master_id INTEGER REFERENCES events(id),
  ical_blob_hash BLOB REFERENCES blobs(hash),
  title TEXT,
  description TEXT,
  location TEXT,
  start_utc INTEGER NOT NULL,
  end_utc INTEGER NOT NULL,
  all_day INTEGER NOT NULL DEFAULT 0,
  tz TEXT,
  rrule TEXT,
  rdates_json TEXT,
  exdates_json TEXT,
  organizer_json TEXT,
  attendees_json TEXT,
  my_partstat TEXT,
  status TEXT,
  transparency TEXT,
  reminders_json TEXT,
  meet_json TEXT,
  attachments_json TEXT,
  UNIQUE (calendar_id, uid, recurrence_id)
);
CREATE INDEX events_range ON events(calendar_id, start_utc, end_utc);
CREATE TABLE addressbooks (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  remote_id TEXT,
  remote_rev TEXT,
  sync_token TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  can_write INTEGER NOT NULL DEFAULT 1,
  kind TEXT NOT NULL DEFAULT 'personal' CHECK (kind IN ('personal','directory')),
  UNIQUE (account_id, remote_id)
);
CREATE TABLE contacts (
  id INTEGER PRIMARY KEY,
  addressbook_id INTEGER NOT NULL REFERENCES addressbooks(id) ON DELETE CASCADE,
  remote_id TEXT,
  remote_rev TEXT,
  uid TEXT NOT NULL,
  vcard_blob_hash BLOB REFERENCES blobs(hash),
  display_name TEXT,
  given TEXT,
  family TEXT,
  org TEXT,
  title TEXT,
  emails_json TEXT,
  phones_json TEXT,
  addresses_json TEXT,
  photo_blob_hash BLOB,
  notes TEXT,
  UNIQUE (addressbook_id, uid)
);
CREATE INDEX contacts_name ON contacts(display_name);
CREATE TABLE recent_recipients (
  email TEXT PRIMARY KEY,
  name TEXT,
  last_used INTEGER NOT NULL,
  uses INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE local_ops (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending','inflight','done','failed')),
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX local_ops_pending ON local_ops(account_id, state, id);
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  source_json TEXT NOT NULL,
  target_json TEXT NOT NULL,
  options_json TEXT NOT NULL DEFAULT '{}',
  state TEXT NOT NULL DEFAULT 'queued' CHECK (state IN ('queued','running','paused','failed','done','cancelled')),
  total INTEGER NOT NULL DEFAULT 0,
  done INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  skipped INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE job_items (
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  kind TEXT NOT NULL,
  local_id INTEGER NOT NULL,
  fingerprint BLOB,
  source_folder_id INTEGER,
  target_folder_id INTEGER,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending','staged','imported','verified','source_deleted','done','failed','skipped')),
  target_remote_id TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  reason TEXT,
  PRIMARY KEY (job_id, seq)
);
CREATE INDEX job_items_state ON job_items(job_id, state);
CREATE TABLE rules (
  id INTEGER PRIMARY KEY,
  account_id INTEGER REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  conditions_json TEXT NOT NULL,
  actions_json TEXT NOT NULL,
  stop_processing INTEGER NOT NULL DEFAULT 0,
  server_side INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE quick_steps (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  icon TEXT,
  shortcut TEXT,
  actions_json TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE trusted_certs (
  host TEXT NOT NULL,
  port INTEGER NOT NULL,
  fingerprint_sha256 TEXT NOT NULL,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (host, port)
);
CREATE TABLE remote_content_allow (
  sender_email TEXT PRIMARY KEY,
  added_at INTEGER NOT NULL
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL
);
)sql";

// Step 2.
inline constexpr std::string_view kStep2 = R"sql(
ALTER TABLE messages ADD COLUMN os_index_state TEXT DEFAULT NULL CHECK (os_index_state IN ('none','indexed','stale'));
ALTER TABLE messages ADD COLUMN os_index_at INTEGER DEFAULT NULL;
CREATE INDEX messages_os_pending ON messages(os_index_state) WHERE os_index_state IS NOT 'indexed';
ALTER TABLE events ADD COLUMN os_index_state TEXT DEFAULT NULL CHECK (os_index_state IN ('none','indexed','stale'));
ALTER TABLE events ADD COLUMN os_index_at INTEGER DEFAULT NULL;
CREATE INDEX events_os_pending ON events(os_index_state) WHERE os_index_state IS NOT 'indexed';
)sql";

// Step 3, the outbox data step: the folders and memberships; the recount follows per account.
inline constexpr std::string_view kStep3Outboxes = R"sql(
INSERT INTO folders(account_id,name,full_path,role,is_virtual)
SELECT DISTINCT m.account_id,'Outbox','Outbox','outbox',1
FROM messages m JOIN accounts a ON a.id=m.account_id
WHERE a.kind<>'local'
  AND json_extract(m.sidecar_json,'$.submission') IS NOT NULL
  AND NOT EXISTS(SELECT 1 FROM folders f WHERE f.account_id=m.account_id AND f.role='outbox' AND f.is_virtual=1);
INSERT OR IGNORE INTO message_folders(message_id,folder_id)
SELECT m.id,f.id
FROM messages m JOIN folders f ON f.account_id=m.account_id
WHERE f.role='outbox' AND f.is_virtual=1
  AND json_extract(m.sidecar_json,'$.submission') IS NOT NULL;
)sql";
inline constexpr std::string_view kStep3OutboxAccounts =
    "SELECT DISTINCT account_id FROM folders WHERE is_virtual=1 AND role='outbox'";
// A message belongs to a folder when it is its home folder and the message is not a member of its account's
// virtual outbox, or when it is a member of the folder.
inline constexpr std::string_view kStep3Recount =
    "UPDATE folders SET "
    "total_count=(SELECT count(*) FROM messages WHERE "
    "(messages.folder_id=folders.id AND NOT EXISTS(SELECT 1 FROM message_folders mf JOIN folders o ON "
    "o.id=mf.folder_id WHERE mf.message_id=messages.id AND o.account_id=messages.account_id AND o.role='outbox' AND "
    "o.is_virtual=1)) OR EXISTS(SELECT 1 FROM message_folders mf WHERE mf.message_id=messages.id AND "
    "mf.folder_id=folders.id)),"
    "unread_count=(SELECT count(*) FROM messages WHERE seen=0 AND "
    "((messages.folder_id=folders.id AND NOT EXISTS(SELECT 1 FROM message_folders mf JOIN folders o ON "
    "o.id=mf.folder_id WHERE mf.message_id=messages.id AND o.account_id=messages.account_id AND o.role='outbox' AND "
    "o.is_virtual=1)) OR EXISTS(SELECT 1 FROM message_folders mf WHERE mf.message_id=messages.id AND "
    "mf.folder_id=folders.id))) "
    "WHERE account_id=?1";

inline constexpr std::string_view kStep4 = R"sql(
CREATE TABLE message_images (
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  source_hash BLOB NOT NULL CHECK(length(source_hash)=32),
  message_blob_hash BLOB NOT NULL REFERENCES blobs(hash),
  image_blob_hash BLOB NOT NULL REFERENCES blobs(hash),
  media_type TEXT NOT NULL CHECK(media_type IN ('image/png','image/jpeg','image/gif','image/webp')),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, source_hash)
);
CREATE INDEX message_images_blob ON message_images(image_blob_hash);
CREATE INDEX message_images_canonical_blob ON message_images(message_blob_hash);
CREATE TRIGGER message_images_release AFTER DELETE ON message_images
BEGIN
  UPDATE blobs SET refcount=refcount-1 WHERE hash=OLD.image_blob_hash AND refcount>0;
END;
CREATE TRIGGER message_images_replace AFTER UPDATE OF image_blob_hash ON message_images
WHEN OLD.image_blob_hash IS NOT NEW.image_blob_hash
BEGIN
  UPDATE blobs SET refcount=refcount-1 WHERE hash=OLD.image_blob_hash AND refcount>0;
END;
CREATE TRIGGER message_images_invalidate BEFORE UPDATE OF blob_hash, body_cached ON messages
WHEN OLD.blob_hash IS NOT NEW.blob_hash OR NEW.body_cached=0
BEGIN
  DELETE FROM message_images WHERE message_id=OLD.id;
END;
)sql";

inline constexpr std::string_view kStep5 = R"sql(
CREATE TABLE task_lists (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  remote_id TEXT NOT NULL,
  remote_rev TEXT,
  name TEXT NOT NULL,
  colour TEXT NOT NULL DEFAULT '#367ac4',
  can_write INTEGER NOT NULL DEFAULT 0,
  sync_token TEXT,
  UNIQUE (account_id, remote_id)
);
CREATE TABLE tasks (
  id INTEGER PRIMARY KEY,
  list_id INTEGER NOT NULL REFERENCES task_lists(id) ON DELETE CASCADE,
  uid TEXT NOT NULL,
  remote_id TEXT,
  remote_rev TEXT,
  vtodo_blob_hash BLOB NOT NULL REFERENCES blobs(hash),
  title TEXT NOT NULL,
  status TEXT NOT NULL,
  due_sort TEXT,
  data_json TEXT NOT NULL,
  UNIQUE (list_id, uid)
);
CREATE INDEX tasks_view ON tasks(list_id, status, due_sort, id);
CREATE TRIGGER tasks_release_blob AFTER DELETE ON tasks
BEGIN
  UPDATE blobs SET refcount=refcount-1 WHERE hash=OLD.vtodo_blob_hash AND refcount>0;
END;
)sql";

inline constexpr std::string_view kStep6 = R"sql(
CREATE TABLE IF NOT EXISTS reminder_states (
  key TEXT PRIMARY KEY,
  snoozed_until TEXT,
  dismissed INTEGER NOT NULL DEFAULT 0 CHECK (dismissed IN (0,1)),
  updated_at TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kStep7 = R"sql(
CREATE TABLE notes (
  id TEXT PRIMARY KEY,
  creation_token TEXT UNIQUE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  labels_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(labels_json)),
  source_message_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
  revision INTEGER NOT NULL CHECK(revision >= 1),
  remote_id TEXT,
  remote_rev TEXT,
  sync_state TEXT NOT NULL DEFAULT 'local' CHECK(sync_state IN ('local','pending','synced','conflict')),
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX notes_view ON notes(account_id, deleted_at, updated_at DESC);
CREATE TABLE note_versions (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  revision INTEGER NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  labels_json TEXT NOT NULL CHECK(json_valid(labels_json)),
  changed_at TEXT NOT NULL,
  PRIMARY KEY (note_id, revision)
);
)sql";

inline constexpr std::string_view kStep8 = R"sql(
ALTER TABLE calendars ADD COLUMN colour_override TEXT DEFAULT NULL;
)sql";

// The account-table rebuilds of steps 9 and 24: the same columns, a wider kind list, every row keeping its id.
inline constexpr std::string_view kStep9Rebuild = R"sql(
CREATE TABLE accounts_next (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('ruzuvir','ews','imap','caldav','pop3','gmail','local')),
  display_name TEXT NOT NULL,
  email TEXT NOT NULL,
  colour TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  sync_window_days INTEGER,
  settings_json TEXT NOT NULL,
  credential_ref TEXT,
  capabilities_json TEXT,
  status TEXT NOT NULL DEFAULT 'offline',
  status_detail TEXT,
  created_at INTEGER NOT NULL
);
INSERT INTO accounts_next SELECT id,kind,display_name,email,colour,sort_order,sync_window_days,settings_json,credential_ref,capabilities_json,status,status_detail,created_at FROM accounts;
DROP TABLE accounts;
ALTER TABLE accounts_next RENAME TO accounts;
)sql";

inline constexpr std::string_view kStep10 = R"sql(
CREATE INDEX IF NOT EXISTS messages_account_remote ON messages(account_id, remote_id);
CREATE INDEX IF NOT EXISTS messages_uncached_date ON messages(account_id, received_at DESC, id DESC) WHERE body_cached=0;
)sql";

inline constexpr std::string_view kStep11 = R"sql(
ALTER TABLE folders ADD COLUMN pending_purge INTEGER REFERENCES local_ops(id);
ALTER TABLE messages ADD COLUMN pending_purge INTEGER REFERENCES local_ops(id);
CREATE INDEX messages_pending_purge ON messages(pending_purge) WHERE pending_purge IS NOT NULL;
)sql";

inline constexpr std::string_view kStep12 = R"sql(
CREATE INDEX IF NOT EXISTS messages_visible_folder_date ON messages(folder_id, received_at DESC, id DESC) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
CREATE INDEX IF NOT EXISTS message_folders_folder ON message_folders(folder_id, message_id);
)sql";

inline constexpr std::string_view kStep13 = R"sql(
CREATE INDEX idx_account_message_statistics ON messages(account_id, body_cached, size, seen) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
)sql";

inline constexpr std::string_view kStep14 = R"sql(
CREATE TABLE configuration_accounts (
  uuid TEXT PRIMARY KEY,
  account_id INTEGER UNIQUE REFERENCES accounts(id) ON DELETE SET NULL
);
CREATE TABLE configuration_records (
  key TEXT PRIMARY KEY,
  counter INTEGER NOT NULL,
  device TEXT NOT NULL,
  value_json TEXT NOT NULL
);
CREATE TABLE configuration_meta (
  id INTEGER PRIMARY KEY CHECK(id=1),
  device TEXT NOT NULL,
  counter INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 0,
  directory TEXT,
  generation INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'off',
  last_exchange_at INTEGER,
  detail TEXT
);
)sql";

inline constexpr std::string_view kStep15 = R"sql(
UPDATE configuration_meta SET enabled=1,state='waiting',detail=NULL WHERE generation=0;
ALTER TABLE configuration_accounts ADD COLUMN credential_sync_pending INTEGER NOT NULL DEFAULT -1;
)sql";

inline constexpr std::string_view kStep16 = R"sql(
CREATE TABLE google_accounts (
  account_id INTEGER PRIMARY KEY,
  subject TEXT NOT NULL,
  email TEXT NOT NULL,
  client_id TEXT NOT NULL
);
CREATE TABLE google_provider_state (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value_json TEXT NOT NULL,
  PRIMARY KEY (account_id, key)
);
)sql";

inline constexpr std::string_view kStep17 = R"sql(
CREATE TABLE mobile_device_policy (
  id INTEGER PRIMARY KEY CHECK (id=1),
  mail_cache_bytes INTEGER NOT NULL CHECK (mail_cache_bytes>0)
);
CREATE TABLE mobile_account_policy (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  mail_days INTEGER NOT NULL DEFAULT 30 CHECK (mail_days IN (7,30,90,180)),
  generation INTEGER NOT NULL DEFAULT 1 CHECK (generation>0),
  anchor_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE mobile_cache_blobs (
  hash BLOB PRIMARY KEY REFERENCES blobs(hash) ON DELETE CASCADE
);
CREATE TABLE mobile_deferred_bodies (
  message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
  required_bytes INTEGER NOT NULL CHECK(required_bytes>0)
);
)sql";

inline constexpr std::string_view kStep18 = R"sql(
CREATE INDEX IF NOT EXISTS blobs_unreferenced ON blobs(hash) WHERE refcount=0;
CREATE INDEX IF NOT EXISTS messages_blob_reference ON messages(blob_hash) WHERE blob_hash IS NOT NULL;
CREATE INDEX IF NOT EXISTS events_blob_reference ON events(ical_blob_hash) WHERE ical_blob_hash IS NOT NULL;
CREATE INDEX IF NOT EXISTS contacts_card_reference ON contacts(vcard_blob_hash) WHERE vcard_blob_hash IS NOT NULL;
CREATE INDEX IF NOT EXISTS contacts_photo_reference ON contacts(photo_blob_hash) WHERE photo_blob_hash IS NOT NULL;
CREATE INDEX IF NOT EXISTS tasks_blob_reference ON tasks(vtodo_blob_hash) WHERE vtodo_blob_hash IS NOT NULL;
CREATE INDEX IF NOT EXISTS job_items_blob_reference ON job_items(fingerprint) WHERE fingerprint IS NOT NULL;
)sql";

inline constexpr std::string_view kStep19 = R"sql(
CREATE TABLE account_profiles (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  icon TEXT NOT NULL,
  colour TEXT NOT NULL
);
CREATE TABLE account_profile_members (
  profile_id INTEGER NOT NULL REFERENCES account_profiles(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  PRIMARY KEY (profile_id, account_id)
);
CREATE INDEX account_profile_members_account ON account_profile_members(account_id);
CREATE TABLE mail_notification_floors (
  folder_id INTEGER PRIMARY KEY REFERENCES folders(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL
);
INSERT INTO mail_notification_floors(folder_id,started_at)
SELECT id,0 FROM folders WHERE sync_token IS NOT NULL AND is_virtual=0;
CREATE TABLE mail_notifications (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL UNIQUE REFERENCES messages(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  claimed INTEGER NOT NULL DEFAULT 0 CHECK(claimed IN (0,1))
);
CREATE INDEX mail_notifications_pending ON mail_notifications(created_at, message_id) WHERE claimed=0;
)sql";

inline constexpr std::string_view kStep20 = R"sql(
CREATE TABLE configuration_profiles (
  uuid TEXT PRIMARY KEY,
  profile_id INTEGER UNIQUE REFERENCES account_profiles(id) ON DELETE SET NULL
);
)sql";

inline constexpr std::string_view kStep21 = R"sql(
CREATE INDEX IF NOT EXISTS messages_visible_date ON messages(received_at DESC, id DESC) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
)sql";

inline constexpr std::string_view kStep22 = R"sql(
CREATE TABLE IF NOT EXISTS desktop_content_policy (
  id INTEGER PRIMARY KEY CHECK(id=1),
  mail_cache_bytes INTEGER NOT NULL CHECK(mail_cache_bytes>0)
);
CREATE TABLE IF NOT EXISTS content_access (
  message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
  used_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS content_access_lru ON content_access(used_at, message_id);
CREATE TABLE IF NOT EXISTS cache_staging (
  id TEXT PRIMARY KEY,
  hash BLOB NOT NULL REFERENCES blobs(hash),
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS content_usage (
  id INTEGER PRIMARY KEY CHECK(id=1),
  bytes INTEGER NOT NULL CHECK(bytes>=0)
);
INSERT OR IGNORE INTO content_usage(id,bytes)
SELECT 1,COALESCE(SUM(b.stored_size),0) FROM mobile_cache_blobs c JOIN blobs b ON b.hash=c.hash;
CREATE TRIGGER IF NOT EXISTS content_usage_admit AFTER INSERT ON mobile_cache_blobs
BEGIN
  UPDATE content_usage SET bytes=bytes+(SELECT stored_size FROM blobs WHERE hash=NEW.hash) WHERE id=1;
END;
CREATE TRIGGER IF NOT EXISTS content_usage_release AFTER DELETE ON mobile_cache_blobs
BEGIN
  UPDATE content_usage SET bytes=bytes-coalesce((SELECT stored_size FROM blobs WHERE hash=OLD.hash),0) WHERE id=1;
END;
CREATE TRIGGER IF NOT EXISTS content_usage_collect BEFORE DELETE ON blobs
BEGIN
  DELETE FROM mobile_cache_blobs WHERE hash=OLD.hash;
END;
CREATE TRIGGER IF NOT EXISTS content_usage_size AFTER UPDATE OF stored_size ON blobs
WHEN EXISTS(SELECT 1 FROM mobile_cache_blobs WHERE hash=NEW.hash)
BEGIN
  UPDATE content_usage SET bytes=bytes+NEW.stored_size-OLD.stored_size WHERE id=1;
END;
)sql";

inline constexpr std::string_view kStep23 = R"sql(
CREATE TABLE IF NOT EXISTS reminder_notification_receipts (
  key TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  generation TEXT NOT NULL,
  action_key TEXT NOT NULL,
  claimed_at TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kStep24Rebuild = R"sql(
CREATE TABLE accounts_next (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('ruzuvir','ews','imap','caldav','pop3','gmail','graph','local')),
  display_name TEXT NOT NULL,
  email TEXT NOT NULL,
  colour TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  sync_window_days INTEGER,
  settings_json TEXT NOT NULL,
  credential_ref TEXT,
  capabilities_json TEXT,
  status TEXT NOT NULL DEFAULT 'offline',
  status_detail TEXT,
  created_at INTEGER NOT NULL
);
INSERT INTO accounts_next SELECT id,kind,display_name,email,colour,sort_order,sync_window_days,settings_json,credential_ref,capabilities_json,status,status_detail,created_at FROM accounts;
DROP TABLE accounts;
ALTER TABLE accounts_next RENAME TO accounts;
CREATE TABLE microsoft_accounts (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  client_id TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kStep25 = R"sql(
CREATE TABLE assistant_action_receipts (
  request_key TEXT PRIMARY KEY,
  plan_id TEXT NOT NULL,
  action_index INTEGER NOT NULL,
  action_kind TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('claimed','completed','uncertain')),
  result_json TEXT,
  claimed_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX assistant_action_receipts_claimed_at ON assistant_action_receipts(claimed_at);
)sql";

inline constexpr std::string_view kStep26Columns = R"sql(
ALTER TABLE folders ADD COLUMN owner TEXT;
ALTER TABLE folders ADD COLUMN is_shared INTEGER NOT NULL DEFAULT 0;
ALTER TABLE folders ADD COLUMN can_write INTEGER NOT NULL DEFAULT 1;
ALTER TABLE folders ADD COLUMN can_mark_seen INTEGER NOT NULL DEFAULT 1;
ALTER TABLE folders ADD COLUMN can_mark_keywords INTEGER NOT NULL DEFAULT 1;
ALTER TABLE folders ADD COLUMN can_add_items INTEGER NOT NULL DEFAULT 1;
ALTER TABLE folders ADD COLUMN can_remove_items INTEGER NOT NULL DEFAULT 1;
ALTER TABLE folders ADD COLUMN can_create_child INTEGER NOT NULL DEFAULT 1;
ALTER TABLE folders ADD COLUMN can_rename INTEGER NOT NULL DEFAULT 1;
ALTER TABLE folders ADD COLUMN can_delete INTEGER NOT NULL DEFAULT 1;
ALTER TABLE folders ADD COLUMN shared_role TEXT CHECK (shared_role IN ('inbox','drafts','sent','trash','junk','archive','outbox','all','flagged','important'));
)sql";

inline constexpr std::string_view kStep27Column = R"sql(
ALTER TABLE folders ADD COLUMN can_submit INTEGER NOT NULL DEFAULT 0;
)sql";

// Covering indexes of the visible messages, so that counts never read the rows (whose search document copy makes
// them large): one by folder for folder and view counts, one by id for counts of full-text matches.
inline constexpr std::string_view step_28 = R"sql(
CREATE INDEX IF NOT EXISTS messages_visible_counts ON messages(folder_id, seen, account_id, in_flight_job_id, flagged, has_attachments, deleted, junk, draft) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
CREATE INDEX IF NOT EXISTS messages_visible_by_id ON messages(id, folder_id, account_id, in_flight_job_id, seen, flagged, has_attachments) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
)sql";

// For searches: the map rows that name a document other than the message's own id (a search looks up its matches
// in the map by the message id, and reads these few apart), the messages that may be hidden from views (a search of
// everything counts its matches less the hidden ones among them), and the receiving time in the index of visible
// messages by id (so that the matches of a search are put in date order without reading their rows).
inline constexpr std::string_view kStep29Indexes = R"sql(
DROP INDEX IF EXISTS messages_visible_by_id;
CREATE INDEX messages_visible_by_id ON messages(id, folder_id, account_id, in_flight_job_id, seen, flagged, has_attachments, received_at) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
CREATE INDEX IF NOT EXISTS messages_fts_map_elsewhere ON messages_fts_map(message_id, fts_rowid) WHERE fts_rowid<>message_id;
CREATE INDEX IF NOT EXISTS messages_hidden ON messages(id) WHERE pending_purge IS NOT NULL OR COALESCE(json_extract(sidecar_json,'$.discarded'),0)<>0 OR in_flight_job_id IS NOT NULL;
)sql";

// The date-ordered indexes of visible messages with the columns every view tests besides, so that a search walking a
// view in date order reads no row of the messages it passes over.
inline constexpr std::string_view kStep30Indexes = R"sql(
DROP INDEX IF EXISTS messages_visible_date;
CREATE INDEX messages_visible_date ON messages(received_at DESC, id DESC, account_id, in_flight_job_id) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
DROP INDEX IF EXISTS messages_visible_folder_date;
CREATE INDEX messages_visible_folder_date ON messages(folder_id, received_at DESC, id DESC, account_id, in_flight_job_id) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
)sql";

// An account's statistics, kept as they change: per account, the number and the sizes of its messages by hidden
// (waiting for purge or discarded), downloaded and read, so that reading them costs a few rows however large the
// account (a walk of an index of every message took some 30 ms for 200,000). The triggers see every insert, delete
// and change of the columns these depend on; a later step that rebuilds the messages table must create them again.
// Rows of a removed account are deleted with it; a message removed after its account's row only lowers counts.
inline constexpr std::string_view kStep31Totals = R"sql(
DROP INDEX IF EXISTS idx_account_message_statistics;
DROP INDEX IF EXISTS idx_account_hidden_message_statistics;
CREATE TABLE IF NOT EXISTS account_message_totals (
  account_id INTEGER NOT NULL,
  hidden INTEGER NOT NULL,
  body_cached INTEGER NOT NULL,
  seen INTEGER NOT NULL,
  messages INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  PRIMARY KEY (account_id, hidden, body_cached, seen)
) WITHOUT ROWID;
DELETE FROM account_message_totals;
INSERT INTO account_message_totals
  SELECT account_id, (pending_purge IS NOT NULL OR COALESCE(json_extract(sidecar_json,'$.discarded'),0)<>0), body_cached,
         seen, count(*), coalesce(sum(size),0)
  FROM messages GROUP BY 1, 2, 3, 4;
CREATE TRIGGER IF NOT EXISTS account_message_totals_insert AFTER INSERT ON messages
BEGIN
  INSERT INTO account_message_totals VALUES (NEW.account_id, (NEW.pending_purge IS NOT NULL OR COALESCE(json_extract(NEW.sidecar_json,'$.discarded'),0)<>0), NEW.body_cached, NEW.seen, 1, coalesce(NEW.size,0))
  ON CONFLICT DO UPDATE SET messages=messages+1, bytes=bytes+excluded.bytes;
END;
CREATE TRIGGER IF NOT EXISTS account_message_totals_delete AFTER DELETE ON messages
BEGIN
  UPDATE account_message_totals SET messages=messages-1, bytes=bytes-coalesce(OLD.size,0)
  WHERE account_id=OLD.account_id AND hidden=(OLD.pending_purge IS NOT NULL OR COALESCE(json_extract(OLD.sidecar_json,'$.discarded'),0)<>0) AND body_cached=OLD.body_cached AND seen=OLD.seen;
END;
CREATE TRIGGER IF NOT EXISTS account_message_totals_update AFTER UPDATE OF account_id, body_cached, seen, size, pending_purge, sidecar_json ON messages
WHEN OLD.account_id IS NOT NEW.account_id OR OLD.body_cached IS NOT NEW.body_cached OR OLD.seen IS NOT NEW.seen
  OR OLD.size IS NOT NEW.size OR (OLD.pending_purge IS NOT NULL OR COALESCE(json_extract(OLD.sidecar_json,'$.discarded'),0)<>0) IS NOT (NEW.pending_purge IS NOT NULL OR COALESCE(json_extract(NEW.sidecar_json,'$.discarded'),0)<>0)
BEGIN
  UPDATE account_message_totals SET messages=messages-1, bytes=bytes-coalesce(OLD.size,0)
  WHERE account_id=OLD.account_id AND hidden=(OLD.pending_purge IS NOT NULL OR COALESCE(json_extract(OLD.sidecar_json,'$.discarded'),0)<>0) AND body_cached=OLD.body_cached AND seen=OLD.seen;
  INSERT INTO account_message_totals VALUES (NEW.account_id, (NEW.pending_purge IS NOT NULL OR COALESCE(json_extract(NEW.sidecar_json,'$.discarded'),0)<>0), NEW.body_cached, NEW.seen, 1, coalesce(NEW.size,0))
  ON CONFLICT DO UPDATE SET messages=messages+1, bytes=bytes+excluded.bytes;
END;
CREATE TRIGGER IF NOT EXISTS account_message_totals_account_removed AFTER DELETE ON accounts
BEGIN
  DELETE FROM account_message_totals WHERE account_id=OLD.id;
END;
)sql";

// An account's statistics as step 31 left them in any of its forms (an index of visible messages, an index of every
// message with one of the hidden ones, or the totals table), brought to one: the totals table counted afresh, kept by
// triggers through deletions and changes of the columns it depends on. A new message is counted by the statement
// that stores it (kCountStoredMessage in mail/message_totals.hpp), not by a trigger: a trigger on insertion made every insert of a batch write a
// statement journal of each page it touched, which cut a large import to some 0.6 of its speed.
inline constexpr std::string_view kStep32Totals = R"sql(
DROP INDEX IF EXISTS idx_account_message_statistics;
DROP INDEX IF EXISTS idx_account_hidden_message_statistics;
DROP TRIGGER IF EXISTS account_message_totals_insert;
DROP TRIGGER IF EXISTS account_message_totals_delete;
DROP TRIGGER IF EXISTS account_message_totals_update;
DROP TRIGGER IF EXISTS account_message_totals_account_removed;
DROP TABLE IF EXISTS account_message_totals;
CREATE TABLE account_message_totals (
  account_id INTEGER NOT NULL,
  hidden INTEGER NOT NULL,
  body_cached INTEGER NOT NULL,
  seen INTEGER NOT NULL,
  messages INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  PRIMARY KEY (account_id, hidden, body_cached, seen)
) WITHOUT ROWID;
INSERT INTO account_message_totals
  SELECT account_id, (pending_purge IS NOT NULL OR COALESCE(json_extract(sidecar_json,'$.discarded'),0)<>0), body_cached,
         seen, count(*), coalesce(sum(size),0)
  FROM messages GROUP BY 1, 2, 3, 4;
CREATE TRIGGER account_message_totals_delete AFTER DELETE ON messages
BEGIN
  UPDATE account_message_totals SET messages=messages-1, bytes=bytes-coalesce(OLD.size,0)
  WHERE account_id=OLD.account_id AND hidden=(OLD.pending_purge IS NOT NULL OR COALESCE(json_extract(OLD.sidecar_json,'$.discarded'),0)<>0) AND body_cached=OLD.body_cached AND seen=OLD.seen;
END;
CREATE TRIGGER account_message_totals_update AFTER UPDATE OF account_id, body_cached, seen, size, pending_purge, sidecar_json ON messages
WHEN OLD.account_id IS NOT NEW.account_id OR OLD.body_cached IS NOT NEW.body_cached OR OLD.seen IS NOT NEW.seen
  OR OLD.size IS NOT NEW.size OR (OLD.pending_purge IS NOT NULL OR COALESCE(json_extract(OLD.sidecar_json,'$.discarded'),0)<>0) IS NOT (NEW.pending_purge IS NOT NULL OR COALESCE(json_extract(NEW.sidecar_json,'$.discarded'),0)<>0)
BEGIN
  UPDATE account_message_totals SET messages=messages-1, bytes=bytes-coalesce(OLD.size,0)
  WHERE account_id=OLD.account_id AND hidden=(OLD.pending_purge IS NOT NULL OR COALESCE(json_extract(OLD.sidecar_json,'$.discarded'),0)<>0) AND body_cached=OLD.body_cached AND seen=OLD.seen;
  INSERT INTO account_message_totals VALUES (NEW.account_id, (NEW.pending_purge IS NOT NULL OR COALESCE(json_extract(NEW.sidecar_json,'$.discarded'),0)<>0), NEW.body_cached, NEW.seen, 1, coalesce(NEW.size,0))
  ON CONFLICT DO UPDATE SET messages=messages+1, bytes=bytes+excluded.bytes;
END;
CREATE TRIGGER account_message_totals_account_removed AFTER DELETE ON accounts
BEGIN
  DELETE FROM account_message_totals WHERE account_id=OLD.id;
END;
)sql";

// The messages a job holds, apart: the few held rows are found at start (holds a job kept after it ended are given
// back) without reading every message of the store.
inline constexpr std::string_view kStep33HeldMessages = R"sql(
CREATE INDEX IF NOT EXISTS messages_held ON messages(in_flight_job_id, account_id) WHERE in_flight_job_id IS NOT NULL;
)sql";

// A folder's live messages (neither waiting for purge nor discarded) kept as they change: per folder, per account
// and per read, flagged and attachment state, so that a folder's total or a view's total with its filters costs a
// few rows however large the folder (a walk of the folder's index took some 200 ms for 750,000). As with the
// accounts' totals, a new message is counted by the statement that stores it (kCountStoredFolderMessage in
// mail/message_totals.hpp); the triggers see every deletion and every change of the columns it depends on, and the
// rows of a removed folder or account go with it.
inline constexpr std::string_view kStep34FolderTotals = R"sql(
CREATE TABLE folder_message_totals (
  folder_id INTEGER NOT NULL,
  account_id INTEGER NOT NULL,
  seen INTEGER NOT NULL,
  flagged INTEGER NOT NULL,
  has_attachments INTEGER NOT NULL,
  set_aside INTEGER NOT NULL,
  messages INTEGER NOT NULL,
  PRIMARY KEY (folder_id, account_id, seen, flagged, has_attachments, set_aside)
) WITHOUT ROWID;
INSERT INTO folder_message_totals
  SELECT folder_id, account_id, seen, flagged, has_attachments, (deleted<>0 OR junk<>0 OR draft<>0), count(*)
  FROM messages WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0
  GROUP BY 1, 2, 3, 4, 5, 6;
CREATE TRIGGER folder_message_totals_delete AFTER DELETE ON messages
WHEN OLD.pending_purge IS NULL AND COALESCE(json_extract(OLD.sidecar_json,'$.discarded'),0)=0
BEGIN
  UPDATE folder_message_totals SET messages=messages-1
  WHERE folder_id=OLD.folder_id AND account_id=OLD.account_id AND seen=OLD.seen AND flagged=OLD.flagged
    AND has_attachments=OLD.has_attachments AND set_aside=(OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0);
END;
CREATE TRIGGER folder_message_totals_update AFTER UPDATE OF folder_id, account_id, seen, flagged, has_attachments, deleted, junk, draft, pending_purge, sidecar_json ON messages
WHEN OLD.folder_id IS NOT NEW.folder_id OR OLD.account_id IS NOT NEW.account_id OR OLD.seen IS NOT NEW.seen
  OR OLD.flagged IS NOT NEW.flagged OR OLD.has_attachments IS NOT NEW.has_attachments
  OR (OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0) IS NOT (NEW.deleted<>0 OR NEW.junk<>0 OR NEW.draft<>0)
  OR (OLD.pending_purge IS NULL AND COALESCE(json_extract(OLD.sidecar_json,'$.discarded'),0)=0) IS NOT (NEW.pending_purge IS NULL AND COALESCE(json_extract(NEW.sidecar_json,'$.discarded'),0)=0)
BEGIN
  UPDATE folder_message_totals SET messages=messages-1
  WHERE folder_id=OLD.folder_id AND account_id=OLD.account_id AND seen=OLD.seen AND flagged=OLD.flagged
    AND has_attachments=OLD.has_attachments AND set_aside=(OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0)
    AND OLD.pending_purge IS NULL AND COALESCE(json_extract(OLD.sidecar_json,'$.discarded'),0)=0;
  INSERT INTO folder_message_totals
    SELECT NEW.folder_id, NEW.account_id, NEW.seen, NEW.flagged, NEW.has_attachments,
      (NEW.deleted<>0 OR NEW.junk<>0 OR NEW.draft<>0), 1 WHERE NEW.pending_purge IS NULL AND COALESCE(json_extract(NEW.sidecar_json,'$.discarded'),0)=0
  ON CONFLICT DO UPDATE SET messages=messages+1;
END;
CREATE TRIGGER folder_message_totals_folder_removed AFTER DELETE ON folders
BEGIN
  DELETE FROM folder_message_totals WHERE folder_id=OLD.id;
END;
CREATE TRIGGER folder_message_totals_account_removed AFTER DELETE ON accounts
BEGIN
  DELETE FROM folder_message_totals WHERE account_id=OLD.id;
END;
)sql";

// The downloaded state in both covering indexes of visible messages, so that the count of a search's scope with
// how many of its messages have their bodies reads the indexes alone, as the counts of step 28 do, and never the
// rows. Storing a body then moves the message's entries in the two indexes as well as its row.
inline constexpr std::string_view kStep35CachedBodiesIndexed = R"sql(
DROP INDEX IF EXISTS messages_visible_counts;
CREATE INDEX messages_visible_counts ON messages(folder_id, seen, account_id, in_flight_job_id, flagged, has_attachments, deleted, junk, draft, body_cached) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
DROP INDEX IF EXISTS messages_visible_by_id;
CREATE INDEX messages_visible_by_id ON messages(id, folder_id, account_id, in_flight_job_id, seen, flagged, has_attachments, received_at, body_cached) WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;
)sql";

// Whether a managed draft is discarded, as a column of its own in place of a member of `sidecar_json`: that column
// holds the message's search document with the whole body text, and every partial index of visible messages and
// every totals trigger read the member, so that each write of a row parsed the body's text over and over. The
// member moves to the column (the few rows that have it are found through the index of hidden messages), the
// indexes and triggers are made again on the column, and the triggers no longer follow writes of `sidecar_json`.
// A discarded message stays hidden throughout, so the totals do not change.
inline constexpr std::string_view kStep36DiscardedColumn = R"sql(
ALTER TABLE messages ADD COLUMN discarded INTEGER NOT NULL DEFAULT 0;
DROP TRIGGER IF EXISTS account_message_totals_delete;
DROP TRIGGER IF EXISTS account_message_totals_update;
DROP TRIGGER IF EXISTS folder_message_totals_delete;
DROP TRIGGER IF EXISTS folder_message_totals_update;
UPDATE messages SET discarded=1, sidecar_json=json_remove(sidecar_json,'$.discarded')
WHERE id IN (SELECT id FROM messages INDEXED BY messages_hidden WHERE pending_purge IS NOT NULL OR COALESCE(json_extract(sidecar_json,'$.discarded'),0)<>0 OR in_flight_job_id IS NOT NULL)
  AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)<>0;
DROP INDEX IF EXISTS messages_hidden;
CREATE INDEX messages_hidden ON messages(id) WHERE pending_purge IS NOT NULL OR discarded<>0 OR in_flight_job_id IS NOT NULL;
DROP INDEX IF EXISTS messages_visible_by_id;
CREATE INDEX messages_visible_by_id ON messages(id, folder_id, account_id, in_flight_job_id, seen, flagged, has_attachments, received_at, body_cached) WHERE pending_purge IS NULL AND discarded=0;
DROP INDEX IF EXISTS messages_visible_counts;
CREATE INDEX messages_visible_counts ON messages(folder_id, seen, account_id, in_flight_job_id, flagged, has_attachments, deleted, junk, draft, body_cached) WHERE pending_purge IS NULL AND discarded=0;
DROP INDEX IF EXISTS messages_visible_date;
CREATE INDEX messages_visible_date ON messages(received_at DESC, id DESC, account_id, in_flight_job_id) WHERE pending_purge IS NULL AND discarded=0;
DROP INDEX IF EXISTS messages_visible_folder_date;
CREATE INDEX messages_visible_folder_date ON messages(folder_id, received_at DESC, id DESC, account_id, in_flight_job_id) WHERE pending_purge IS NULL AND discarded=0;
CREATE TRIGGER account_message_totals_delete AFTER DELETE ON messages
BEGIN
  UPDATE account_message_totals SET messages=messages-1, bytes=bytes-coalesce(OLD.size,0)
  WHERE account_id=OLD.account_id AND hidden=(OLD.pending_purge IS NOT NULL OR OLD.discarded<>0) AND body_cached=OLD.body_cached AND seen=OLD.seen;
END;
CREATE TRIGGER account_message_totals_update AFTER UPDATE OF account_id, body_cached, seen, size, pending_purge, discarded ON messages
WHEN OLD.account_id IS NOT NEW.account_id OR OLD.body_cached IS NOT NEW.body_cached OR OLD.seen IS NOT NEW.seen
  OR OLD.size IS NOT NEW.size OR (OLD.pending_purge IS NOT NULL OR OLD.discarded<>0) IS NOT (NEW.pending_purge IS NOT NULL OR NEW.discarded<>0)
BEGIN
  UPDATE account_message_totals SET messages=messages-1, bytes=bytes-coalesce(OLD.size,0)
  WHERE account_id=OLD.account_id AND hidden=(OLD.pending_purge IS NOT NULL OR OLD.discarded<>0) AND body_cached=OLD.body_cached AND seen=OLD.seen;
  INSERT INTO account_message_totals VALUES (NEW.account_id, (NEW.pending_purge IS NOT NULL OR NEW.discarded<>0), NEW.body_cached, NEW.seen, 1, coalesce(NEW.size,0))
  ON CONFLICT DO UPDATE SET messages=messages+1, bytes=bytes+excluded.bytes;
END;
CREATE TRIGGER folder_message_totals_delete AFTER DELETE ON messages
WHEN OLD.pending_purge IS NULL AND OLD.discarded=0
BEGIN
  UPDATE folder_message_totals SET messages=messages-1
  WHERE folder_id=OLD.folder_id AND account_id=OLD.account_id AND seen=OLD.seen AND flagged=OLD.flagged
    AND has_attachments=OLD.has_attachments AND set_aside=(OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0);
END;
CREATE TRIGGER folder_message_totals_update AFTER UPDATE OF folder_id, account_id, seen, flagged, has_attachments, deleted, junk, draft, pending_purge, discarded ON messages
WHEN OLD.folder_id IS NOT NEW.folder_id OR OLD.account_id IS NOT NEW.account_id OR OLD.seen IS NOT NEW.seen
  OR OLD.flagged IS NOT NEW.flagged OR OLD.has_attachments IS NOT NEW.has_attachments
  OR (OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0) IS NOT (NEW.deleted<>0 OR NEW.junk<>0 OR NEW.draft<>0)
  OR (OLD.pending_purge IS NULL AND OLD.discarded=0) IS NOT (NEW.pending_purge IS NULL AND NEW.discarded=0)
BEGIN
  UPDATE folder_message_totals SET messages=messages-1
  WHERE folder_id=OLD.folder_id AND account_id=OLD.account_id AND seen=OLD.seen AND flagged=OLD.flagged
    AND has_attachments=OLD.has_attachments AND set_aside=(OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0)
    AND OLD.pending_purge IS NULL AND OLD.discarded=0;
  INSERT INTO folder_message_totals
    SELECT NEW.folder_id, NEW.account_id, NEW.seen, NEW.flagged, NEW.has_attachments,
      (NEW.deleted<>0 OR NEW.junk<>0 OR NEW.draft<>0), 1 WHERE NEW.pending_purge IS NULL AND NEW.discarded=0
  ON CONFLICT DO UPDATE SET messages=messages+1;
END;
)sql";

// How many of each folder's live messages have their bodies downloaded, kept beside their number, so that the count
// of a search's scope with its downloaded bodies reads a few rows of totals however large the folders (reading the
// index entry of every message took half a millisecond for 1,000). The totals are counted again with the new column,
// the statements that store a message count its body state, and the triggers follow its changes as well: storing or
// evicting a body now also moves one count of its folder.
inline constexpr std::string_view kStep37FolderCachedBodies = R"sql(
ALTER TABLE folder_message_totals ADD COLUMN cached INTEGER NOT NULL DEFAULT 0;
DELETE FROM folder_message_totals;
INSERT INTO folder_message_totals(folder_id, account_id, seen, flagged, has_attachments, set_aside, messages, cached)
  SELECT folder_id, account_id, seen, flagged, has_attachments, (deleted<>0 OR junk<>0 OR draft<>0), count(*), coalesce(sum(body_cached<>0),0)
  FROM messages WHERE pending_purge IS NULL AND discarded=0
  GROUP BY 1, 2, 3, 4, 5, 6;
DROP TRIGGER IF EXISTS folder_message_totals_delete;
DROP TRIGGER IF EXISTS folder_message_totals_update;
CREATE TRIGGER folder_message_totals_delete AFTER DELETE ON messages
WHEN OLD.pending_purge IS NULL AND OLD.discarded=0
BEGIN
  UPDATE folder_message_totals SET messages=messages-1, cached=cached-(OLD.body_cached<>0)
  WHERE folder_id=OLD.folder_id AND account_id=OLD.account_id AND seen=OLD.seen AND flagged=OLD.flagged
    AND has_attachments=OLD.has_attachments AND set_aside=(OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0);
END;
CREATE TRIGGER folder_message_totals_update AFTER UPDATE OF folder_id, account_id, seen, flagged, has_attachments, deleted, junk, draft, pending_purge, discarded, body_cached ON messages
WHEN OLD.folder_id IS NOT NEW.folder_id OR OLD.account_id IS NOT NEW.account_id OR OLD.seen IS NOT NEW.seen
  OR OLD.flagged IS NOT NEW.flagged OR OLD.has_attachments IS NOT NEW.has_attachments
  OR (OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0) IS NOT (NEW.deleted<>0 OR NEW.junk<>0 OR NEW.draft<>0)
  OR (OLD.pending_purge IS NULL AND OLD.discarded=0) IS NOT (NEW.pending_purge IS NULL AND NEW.discarded=0)
  OR (OLD.body_cached<>0) IS NOT (NEW.body_cached<>0)
BEGIN
  UPDATE folder_message_totals SET messages=messages-1, cached=cached-(OLD.body_cached<>0)
  WHERE folder_id=OLD.folder_id AND account_id=OLD.account_id AND seen=OLD.seen AND flagged=OLD.flagged
    AND has_attachments=OLD.has_attachments AND set_aside=(OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0)
    AND OLD.pending_purge IS NULL AND OLD.discarded=0;
  INSERT INTO folder_message_totals(folder_id, account_id, seen, flagged, has_attachments, set_aside, messages, cached)
    SELECT NEW.folder_id, NEW.account_id, NEW.seen, NEW.flagged, NEW.has_attachments,
      (NEW.deleted<>0 OR NEW.junk<>0 OR NEW.draft<>0), 1, (NEW.body_cached<>0) WHERE NEW.pending_purge IS NULL AND NEW.discarded=0
  ON CONFLICT DO UPDATE SET messages=messages+1, cached=cached+excluded.cached;
END;
)sql";

// A move or copy inside one account keeps, with each item, a mark of the target taken before its first attempt.
// Items an older build already tried keep none (the empty text): anything in the target may be their copy.
inline constexpr std::string_view kStep38TargetMarks = R"sql(
ALTER TABLE job_items ADD COLUMN target_mark TEXT;
UPDATE job_items SET target_mark='' WHERE attempts>0;
)sql";

// A change of many messages' flags counts the accounts' and the folders' totals once for the whole statement, not
// once a message: while `message_totals_in_bulk` holds a row (only ever inside the writer's own transaction, taken
// out before it commits), the two update triggers leave the totals to that writer, which moves them by the groups of
// the changed messages before and after the statement. A flag key on 10,000 chosen messages ran the folders' trigger
// and its two statements 10,000 times, "Mark as read" both triggers.
inline constexpr std::string_view kStep39BulkTotals = R"sql(
CREATE TABLE message_totals_in_bulk(held INTEGER PRIMARY KEY);
DROP TRIGGER IF EXISTS account_message_totals_update;
CREATE TRIGGER account_message_totals_update AFTER UPDATE OF account_id, body_cached, seen, size, pending_purge, discarded ON messages
WHEN NOT EXISTS (SELECT 1 FROM message_totals_in_bulk) AND (OLD.account_id IS NOT NEW.account_id
  OR OLD.body_cached IS NOT NEW.body_cached OR OLD.seen IS NOT NEW.seen OR OLD.size IS NOT NEW.size
  OR (OLD.pending_purge IS NOT NULL OR OLD.discarded<>0) IS NOT (NEW.pending_purge IS NOT NULL OR NEW.discarded<>0))
BEGIN
  UPDATE account_message_totals SET messages=messages-1, bytes=bytes-coalesce(OLD.size,0)
  WHERE account_id=OLD.account_id AND hidden=(OLD.pending_purge IS NOT NULL OR OLD.discarded<>0) AND body_cached=OLD.body_cached AND seen=OLD.seen;
  INSERT INTO account_message_totals VALUES (NEW.account_id, (NEW.pending_purge IS NOT NULL OR NEW.discarded<>0), NEW.body_cached, NEW.seen, 1, coalesce(NEW.size,0))
  ON CONFLICT DO UPDATE SET messages=messages+1, bytes=bytes+excluded.bytes;
END;
DROP TRIGGER IF EXISTS folder_message_totals_update;
CREATE TRIGGER folder_message_totals_update AFTER UPDATE OF folder_id, account_id, seen, flagged, has_attachments, deleted, junk, draft, pending_purge, discarded, body_cached ON messages
WHEN NOT EXISTS (SELECT 1 FROM message_totals_in_bulk) AND (OLD.folder_id IS NOT NEW.folder_id
  OR OLD.account_id IS NOT NEW.account_id OR OLD.seen IS NOT NEW.seen
  OR OLD.flagged IS NOT NEW.flagged OR OLD.has_attachments IS NOT NEW.has_attachments
  OR (OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0) IS NOT (NEW.deleted<>0 OR NEW.junk<>0 OR NEW.draft<>0)
  OR (OLD.pending_purge IS NULL AND OLD.discarded=0) IS NOT (NEW.pending_purge IS NULL AND NEW.discarded=0)
  OR (OLD.body_cached<>0) IS NOT (NEW.body_cached<>0))
BEGIN
  UPDATE folder_message_totals SET messages=messages-1, cached=cached-(OLD.body_cached<>0)
  WHERE folder_id=OLD.folder_id AND account_id=OLD.account_id AND seen=OLD.seen AND flagged=OLD.flagged
    AND has_attachments=OLD.has_attachments AND set_aside=(OLD.deleted<>0 OR OLD.junk<>0 OR OLD.draft<>0)
    AND OLD.pending_purge IS NULL AND OLD.discarded=0;
  INSERT INTO folder_message_totals(folder_id, account_id, seen, flagged, has_attachments, set_aside, messages, cached)
    SELECT NEW.folder_id, NEW.account_id, NEW.seen, NEW.flagged, NEW.has_attachments,
      (NEW.deleted<>0 OR NEW.junk<>0 OR NEW.draft<>0), 1, (NEW.body_cached<>0) WHERE NEW.pending_purge IS NULL AND NEW.discarded=0
  ON CONFLICT DO UPDATE SET messages=messages+1, cached=cached+excluded.cached;
END;
)sql";

// The jobs not yet ended, found without reading a job's row: a check made for each message a server removed (whether
// a job still needs it) looked through every job ever stored, and each row's plan runs to a hundred kilobytes, so an
// expunge of 10,000 by another client took seconds a thousand messages once a few moves had been made.
inline constexpr std::string_view kStep40UnfinishedJobs = R"sql(
CREATE INDEX jobs_unfinished ON jobs(id) WHERE state NOT IN ('done','cancelled');
)sql";

// A job's items by their target folder: a count of a view takes away the messages a move to the trash hides, and
// finds the moves bound for a trash by a look-up of each unfinished job here, where it read every held message.
inline constexpr std::string_view kStep41ItemTargets = R"sql(
CREATE INDEX job_items_target ON job_items(job_id, target_folder_id);
)sql";

}  // namespace quillpost::store::schema
