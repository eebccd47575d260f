# SPDX-License-Identifier: MIT
# On a 32-bit glibc target the shipped binaries call the C library with a 64-bit time_t
# and 64-bit file offsets: none of them imports a call of the 32-bit ones (clock_gettime
# instead of __clock_gettime64, open instead of open64, ...), which fail from 2038 on or
# on a large file.
#   cmake -DNM=... -DFILES=a;b;c -P check_time64.cmake
set(old_calls
  # time (glibc's 64-bit forms are __<name>64 or __<name>_time64)
  clock_gettime clock_settime clock_nanosleep nanosleep time gettimeofday settimeofday localtime localtime_r
  gmtime gmtime_r mktime timegm difftime ctime ctime_r ppoll pselect select timer_settime
  timer_gettime timerfd_settime timerfd_gettime sem_timedwait pthread_cond_timedwait pthread_mutex_timedlock
  pthread_cond_clockwait pthread_rwlock_timedrdlock pthread_rwlock_timedwrlock recvmmsg futimens utimensat
  utimes ioctl setsockopt getsockopt sched_rr_get_interval
  # file offsets
  open openat creat fopen freopen lseek pread pwrite ftruncate truncate stat fstat lstat fstatat fstatfs
  statfs fcntl mmap readdir scandir glob lockf fseeko ftello fgetpos fsetpos posix_fallocate posix_fadvise
  sendfile preadv pwritev getrlimit setrlimit prlimit mkstemp tmpfile)
set(status 0)
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${NM} -D --undefined-only ${file} RESULT_VARIABLE failed OUTPUT_VARIABLE listing
                  ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${NM} failed on ${file}: ${err}")
  endif()
  set(found "")
  foreach(call IN LISTS old_calls)
    if(listing MATCHES "(^|\n) *U ${call}(@[^\n]*)?\n")
      list(APPEND found ${call})
    endif()
  endforeach()
  if(found)
    message(SEND_ERROR "${file} imports calls of a 32-bit time_t or off_t: ${found}")
  else()
    message(STATUS "${file}: 64-bit time and file offsets only")
  endif()
endforeach()
