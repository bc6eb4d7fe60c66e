// Settings the command line left unset: from the ini file, or the built-in defaults.
#pragma once

// The ini file exists: read the keys in their fixed order, each only while its field
// is unset, with the warnings for missing or unreadable keys.
void resolve_ini_settings();
// No ini file: every field still unset takes its default.
void apply_default_settings();
