"""What the system reports about a file, for the file tests.

usage: file_peer.py stat PATH   prints "size inode nlink mtime_us atime_us"
       file_peer.py list DIR    prints the names of DIR, one a line
"""
import os
import sys

if sys.argv[1] == "stat":
    st = os.stat(sys.argv[2])
    print(st.st_size, st.st_ino, st.st_nlink, st.st_mtime_ns // 1000, st.st_atime_ns // 1000)
elif sys.argv[1] == "list":
    for name in os.listdir(sys.argv[2]):
        print(name)
