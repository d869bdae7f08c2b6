/* The interface of a setup's client DLL: include this in a plug-in.

   Export any of the hooks below by exactly these names (undecorated). Each takes the address
   of a zero-terminated single-byte text buffer in register EAX (no stack arguments) and
   returns its answer in AL: non-zero goes on, zero stops the setup quietly (for
   GetExtractedFileName: zero skips that one file). The step hooks share one 260-byte buffer
   (write at most 259 characters); GetExtractedFileName gets the file's full target path in a
   261-byte buffer of its own (at most 260 characters) and may change it.

   With GCC for 32-bit Windows: SX_HOOK(BeforeExecute) { ... return 1; }                     */
#ifndef SX_CLIENT_HOOKS_H
#define SX_CLIENT_HOOKS_H

#ifdef __cplusplus
#define SX_HOOK_EXTERN extern "C"
#else
#define SX_HOOK_EXTERN
#endif

#define SX_HOOK_CALL __attribute__((regparm(1)))
#define SX_HOOK(name) SX_HOOK_EXTERN __declspec(dllexport) unsigned char SX_HOOK_CALL name(char* buffer)

typedef unsigned char(SX_HOOK_CALL* TSxHookFunction)(char* buffer);

enum { SX_HOOK_BUFFER_SIZE = 260, SX_FILE_NAME_BUFFER_SIZE = 261 };

#endif
