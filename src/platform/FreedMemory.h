#pragma once

// Gives the memory the process freed back to the system: after a large
// piece of work (a receive of thousands of messages) the allocator would
// otherwise keep it for the rest of the session.
void ReturnFreedMemoryToSystem();

// Blocks of a megabyte or more are mapped on their own and given back when
// freed, whichever thread frees them. The C library would otherwise raise
// that size each time such a block is freed, after which large message
// buffers land in the heaps of the decoding threads and stay there; set
// once, at start.
void MapLargeBlocksApart();
