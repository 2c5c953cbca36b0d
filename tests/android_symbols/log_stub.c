/* The NDK's liblog and libandroid, for linking the Android configuration on the desktop. The
   library's undefined symbols are what is inspected; these are never run. */
int __android_log_write(int priority, const char* tag, const char* text) {
  (void)priority;
  (void)tag;
  (void)text;
  return 0;
}
