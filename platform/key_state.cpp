/*
 * Holds a single global source pointer. When it is null, IsKeyDown reports every key up.
 */
#include "platform/key_state.h"

namespace {
const KeyStateSource* g_keys = nullptr;
}

bool IsKeyDown(int virtualKey) { return g_keys && g_keys->IsDown(virtualKey); }

void SetKeyStateSource(const KeyStateSource* source) { g_keys = source; }
