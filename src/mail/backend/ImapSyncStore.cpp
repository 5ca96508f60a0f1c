#include "mail/backend/ImapSyncStore.h"

#include "mail/backend/MessageCache.h"
#include "mail/backend/MessageCacheHealth.h"

ImapFolderSyncStore MakeMessageCacheSyncStore(int accountId, const CString& folderPath)
{
    ImapFolderSyncStore store;
    store.load = [accountId, folderPath](ImapFolderSyncState& state, CString& error) {
        CString uidValidity;
        std::uint32_t completeThrough = 0;
        if (!LoadCachedFolderSyncState(accountId, folderPath, uidValidity, completeThrough, nullptr, error))
            return false;
        state = ImapFolderSyncState{ParseImapUid(uidValidity), completeThrough};
        return true;
    };
    store.save = [accountId, folderPath](const ImapFolderSyncState& state, CString& error) {
        return SaveCachedFolderSyncState(accountId, folderPath, CString::Formatted("%u", state.uidValidity),
                                         state.completeThrough, error);
    };
    store.resetFolder = [accountId, folderPath](CString& error) {
        return ClearCachedFolder(accountId, folderPath, error);
    };
    store.cachedUidsAbove = [accountId, folderPath](std::uint32_t above) {
        // Unreadable means "nothing cached": those headers are fetched again
        // and their rows updated in place.
        std::vector<std::uint32_t> uids;
        CString error;
        if (!ListCachedUidsAbove(accountId, folderPath, above, uids, error))
            uids.clear();
        return uids;
    };
    store.removeGone = [accountId, folderPath](const std::vector<std::uint32_t>& onServer, std::uint32_t through,
                                               CString& error) {
        return RemoveCachedMessagesNotOnServer(accountId, folderPath, onServer, through, error);
    };
    return store;
}
