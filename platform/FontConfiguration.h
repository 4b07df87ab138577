#pragma once

// Reads the system's font configuration (its files and font caches) into the process, as the
// first text drawn would. Safe on any thread and at any time; later calls return at once.
void LoadFontConfiguration();
