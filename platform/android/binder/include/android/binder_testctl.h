/* Test control of the binder NDK stand-in.
 *
 * Every transaction this process sends or handles is recorded as a line
 * "<side> code=<code> flags=0x<flags> in=<bytes> out=<bytes> status=<s>"
 * (side "send" or "handle"), kept in memory and, when the environment
 * variable BINDER_TRANSACTION_LOG names a folder, appended to the file
 * <folder>/<pid>.log so that another process can read it. */
#ifndef TLM_ANDROID_BINDER_TESTCTL_H
#define TLM_ANDROID_BINDER_TESTCTL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The lines recorded so far, joined by newlines; free() the result. */
char *binder_testctl_transaction_log(void);
void binder_testctl_clear_log(void);
/* Whether the last AIBinder_markVintfStability, dump or shell-command
 * handler settings were made (1) on the class of that descriptor. */
int binder_testctl_class_has_dump(const char *descriptor);
int binder_testctl_class_has_shell_command(const char *descriptor);
/* Number of live local and remote binder objects of this process. */
size_t binder_testctl_live_binders(void);

#ifdef __cplusplus
}
#endif

#endif
