// vk40rctl's side of the journal of writes: `history`, the entry a
// `restore` names, and the refusal when the journal cannot be written.
#pragma once

#include "cli/options.h"
#include "cli/output.h"
#include "device/journal.h"

// `history`: the entries, newest first, from the journal alone (no unit is
// opened). --unit takes a serial number, port or label.
int runHistory(const Options &options, Output &output, const Journal &journal);

// `restore ENTRY`: the entry's values before, checked; CliSuccess with
// restore filled, or the exit status after the failure was told.
int findRestore(const Options &options, Output &output, const Journal &journal, JournalRestore &restore);

// Room in the journal for the write's entry, before the unit is touched;
// without it the write is refused (unless --no-journal). CliSuccess or the
// exit status after the refusal was told.
int reserveJournal(const Options &options, Output &output, const Journal &journal, JournalReservation &reservation);

// "12  2026-12-12T19:51:23+03:00  VK40R-0001 «Стенд 3», порт 1-1  vk40rctl 1.0.0  файл x.json  проверено"
// and one indented line per changed setting, "modbus.address: 1 → 17".
QString journalEntryText(const JournalEntry &entry);
QString journalResultText(const JournalResult &result);
