// Header decoding benchmark: headers full of encoded-word starts that never
// close ("=?x?q?a " again and again), read the way a synchronisation reads
// a message's header: the header block parsed, the subject decoded as text
// and the From and To fields as address lists. Prints the time for 100 KB,
// 300 KB and 1 MB of such text (the best of three runs) and the time per
// megabyte, which stays the same when the work grows linearly.
//
//   header_decode_benchmark [KB ...]   (default: 100 300 1000)

#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"

#include <QtCore/QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100, 300, 1000};
    std::printf("| header KB | seconds | seconds per MB |\n");
    for (const int kb : sizes) {
        QByteArray payload;
        // The three fields together make the header's size.
        while (payload.size() < kb * 1000 / 3)
            payload += "=?x?q?a ";
        const QByteArray header = "From: " + payload + "<a@example.test>\r\nTo: " + payload
                                  + "<b@example.test>\r\nSubject: " + payload + "\r\n\r\nbody\r\n";
        double best = 0;
        std::size_t decoded = 0;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            const auto entity = CMimeEntity::Parse(header);
            decoded = entity->Header("Subject").q().size()
                      + MimeDecodeAddressListHeader(entity->RawHeader("From")).q().size()
                      + MimeDecodeAddressListHeader(entity->RawHeader("To")).q().size();
            const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            best = run == 0 ? seconds : std::min(best, seconds);
        }
        std::printf("| %9d | %7.3f | %14.3f |  (%zu characters)\n", static_cast<int>(header.size() / 1000), best,
                    best / (static_cast<double>(header.size()) / 1e6), decoded);
    }
    return 0;
}
