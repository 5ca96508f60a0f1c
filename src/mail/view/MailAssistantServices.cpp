/*
 * Hands out one shared record with empty slots, so Now() uses the system clock.
 */
#include "mail/view/MailAssistantServices.h"

const MailAssistantServices& DefaultMailAssistantServices()
{
    static const MailAssistantServices services;
    return services;
}
