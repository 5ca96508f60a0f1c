#pragma once

#include "platform/CString.h"

// Where the Ollama API key comes from. The key is looked up afresh on every
// call, so a key set after start-up in one of the files is seen at once:
//  1. the process environment (OLLAMA_API_KEY),
//  2. the user's environment files (~/.config/environment.d/*.conf),
//  3. the machine's environment file (/etc/environment; the variable
//     TAVMORA_MACHINE_ENVIRONMENT_FILE names another file, for tests).
// The key itself is never written to a log, the journal or an error text.

// The key, trimmed, or an empty text; source names where it was found
// ("none" when nowhere).
CString FindOllamaApiKey(CString& source);
CString FindOllamaApiKey();

// One sentence telling where the key was found, or which places were checked.
CString DescribeOllamaApiKeySource();

// The value a KEY=VALUE environment file gives the variable, trimmed, with
// one pair of surrounding quotes removed; the last assignment wins. Lines
// starting with "#" are comments. Empty when the file or the name is missing.
CString ReadEnvironmentFileValue(const CString& path, const char* name);

// The value the user's environment.d files give the variable: the files
// ending in ".conf" in file-name order, later ones overriding earlier ones,
// with $NAME and ${NAME} replaced from the process environment.
CString ReadUserEnvironmentValue(const char* name);

// The value the machine's environment file gives the variable.
CString ReadMachineEnvironmentValue(const char* name);
