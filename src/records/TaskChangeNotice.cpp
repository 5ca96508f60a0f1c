/*
 * Creates the single notice on first use, so senders and listeners share one object.
 */
#include "records/TaskChangeNotice.h"

CTaskChangeNotice& CTaskChangeNotice::Instance()
{
    static CTaskChangeNotice notice;
    return notice;
}
