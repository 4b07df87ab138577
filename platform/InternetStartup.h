#pragma once

// Starts the internet library once for the process, before any worker thread exists, so that
// a failure is seen at start-up instead of at the first fetch. Never undone: the library
// stays up until the process ends.
// Thread contract: call from the main thread before other threads use the internet layer.
bool InternetStartup();
