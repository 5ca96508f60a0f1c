#pragma once

// Gives the memory the process freed back to the system: after a large
// piece of work (a receive of thousands of messages) the allocator would
// otherwise keep it for the rest of the session.
void ReturnFreedMemoryToSystem();
