; The per-user installer of the window and the CLI: no administrator rights,
; the programs in %LOCALAPPDATA%\Programs\pv28d4n, a Start-menu entry and an
; entry under installed programs, both in the user's own part of the system.
; Defined on the command line:
;   DIST       the folder of programs and DLLs to install
;   FILE_LIST  the uninstaller's Delete and RMDir lines for what DIST holds
;   ICON       the program's icon
;   VERSION    the version shown under installed programs
;   SIZE_KB    the installed size
;   OUTFILE    the installer to write
; (scripts/make-windows-installer passes them.)
; A 64-bit installer for 64-bit programs: it also runs where Wine has no
; 32-bit part, and Windows itself turns it away on a 32-bit system.
Target amd64-unicode

!define PRODUCT_NAME "PV28D4N传感器软件"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\pv28d4n"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\pv28d4n"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
Icon "${ICON}"
UninstallIcon "${ICON}"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\pv28d4n.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Section
  SetShellVarContext current
  ; An installed version is removed first by its own uninstaller, run in
  ; place, so that no file the new version no longer has stays behind.
  IfFileExists "$INSTDIR\uninstall.exe" 0 +2
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  SetOutPath "$INSTDIR"
  File /r "${DIST}/*"
  ; Its presence tells the programs they are installed: comm.set then goes
  ; to %APPDATA%\pv28d4n.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\pv28d4n.exe" "" "$INSTDIR\pv28d4n.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pv28d4n.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

; Only what the installer put there is removed, so a folder the user chose
; keeps whatever else it holds. The user's comm.set in %APPDATA% stays, as
; settings do when a program is removed.
Section "Uninstall"
  SetShellVarContext current
  !include "${FILE_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Made by the install when this user had no per-user programs yet.
  RMDir "$LOCALAPPDATA\Programs"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
