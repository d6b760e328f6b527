; The installer of Orvane Gridloom Setup for 64-bit Windows 10 and 11 (NSIS 3, built on Linux by
; tools/windows/gui.sh). It installs the deployed program folder into
; C:\Program Files\Orvane Gridloom Setup (asking for elevation), adds a Start-menu shortcut that
; starts the program in that folder, and registers an uninstaller in Apps & features.
;
;   makensis -DVERSION=0.1.0 -DSOURCE=<deployed folder> -DOUTFILE=<installer.exe>
;            [-DSIZE_KB=<n>] [-DSIGN=<command>] [-DCLOSE_WAIT_SECONDS=<n>] [-DUNCOMPRESSED]
;            installer.nsi
;
; The deployed folder's parent holds the icon and uninstall-files.nsh, the list of what the
; uninstaller removes (exactly the deployed files and folders). SIGN names a command that signs
; the file named as its one argument in place (tools/windows/sign.sh): the uninstaller before it
; is packed, and the installer once it is written. UNCOMPRESSED is for test installers only.
;
; An earlier version installed: its folder is kept (the directory page is skipped and /D is
; ignored), the running program is closed, the earlier version's own uninstaller removes exactly
; the files that version installed (run in its folder with /UPGRADE, which keeps the user's
; files), and then this version's files, uninstaller and registration are put in place. The same
; version again repairs the install the same way. A newer version installed is left alone.
;
; Exit codes (the uninstaller's too): 0 done; 1 cancelled by the user; 2 aborted, with the
; earlier install as it was (the program could not be closed, or the earlier uninstaller
; failed); 3 a newer version is installed, nothing changed; 3010 (the uninstaller only) done, but
; a file in use is removed at the next restart, which neither starts by itself.

Unicode true
Target amd64-unicode
!ifdef UNCOMPRESSED
  SetCompress off
!else
  SetCompressor /SOLID lzma
!endif
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef SOURCE
  !error "SOURCE is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif
!ifndef CLOSE_WAIT_SECONDS
  !define CLOSE_WAIT_SECONDS 15
!endif
!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"' = 0
  !finalize '${SIGN} "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include Sections.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include StrFunc.nsh
${StrStr}
${StrRep}
${UnStrRep}

!define PRODUCT "Orvane Gridloom Setup"
!define PUBLISHER "Orvane"
!define PROGRAM "orvane-gridloom-setup.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneGridloomSetup"
; The machine's PATH: the program is installed for every user of the PC, and the installer runs
; elevated, perhaps as another account than the signed-in user's.
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; What the running program holds, and its windows' title.
!define INSTANCE_MUTEX "Local\OrvaneGridloomSetup.SingleInstance"
!define WINDOW_TITLE "Orvane Gridloom Setup"
; What the program makes for the signed-in user.
!define LOGON_FILE "$APPDATA\Microsoft\Windows\Start Menu\Programs\Startup\gridloom.bat"
!define DATA_FOLDER "$LOCALAPPDATA\${PRODUCT}"
!define LEFT_ALONE "The WSL distribution, the node client in it and the wallet are left alone: uninstalling this program does not touch them."

!define EXIT_ABORTED 2
!define EXIT_NEWER_INSTALLED 3
!define EXIT_RESTART_NEEDED 3010

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Var InstalledVersion ; the version registered in Apps & features, "" when none
Var Upgrade          ; the uninstaller: 1 when an installer runs it to replace this version
Var WasOnPath        ; 1 when the version installed had put the command line on PATH

!define MUI_ICON "${SOURCE}\..\orvane-gridloom-setup.ico"
!define MUI_UNICON "${SOURCE}\..\orvane-gridloom-setup.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_LICENSE "${SOURCE}\licenses\THIRD-PARTY-NOTICES.txt"
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgramAsUser
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} will be removed from the folder below. ${LEFT_ALONE}"
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "Also remove the file that starts the node at every logon, and the logs in ${DATA_FOLDER}\logs? ${LEFT_ALONE}"
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------------------------------------
; The running program, for the installer and the uninstaller alike.
!macro PROGRAM_FUNCTIONS un
; $0: 1 when a copy of the program runs (it holds its mutex, or, as versions before the mutex
; did, shows its window), else 0.
Function ${un}ProgramRuns
  Push $1
  Push $2
  StrCpy $0 0
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p.r1 ?e'
  Pop $2
  ${If} $1 P<> 0
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${ElseIf} $2 = 5 ; ERROR_ACCESS_DENIED: it exists
    StrCpy $0 1
  ${Else}
    System::Call 'user32::FindWindowW(p 0, w "${WINDOW_TITLE}") p.r1'
    ${If} $1 P<> 0
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
FunctionEnd

; Closes a running copy before any file is touched: asks each of its windows to close (as its
; close button does), waits up to CLOSE_WAIT_SECONDS for it to end, and then asks the user to
; close it (Retry) or to give up (Cancel: exit code 1). Silent, a copy that does not end stops the
; run with exit code 2 and nothing changed.
Function ${un}CloseProgram
  Push $0
  Push $1
  Push $2
  Push $3
  Call ${un}ProgramRuns
  ${If} $0 = 1
    DetailPrint "Closing the running ${PRODUCT}..."
  ${EndIf}
  ${DoWhile} $0 = 1
    StrCpy $1 0
    ${Do}
      System::Call 'user32::FindWindowExW(p 0, p r1, p 0, w "${WINDOW_TITLE}") p.r1'
      ${If} $1 P= 0
        ${ExitDo}
      ${EndIf}
      System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0)'
    ${Loop}
    ; Half-seconds.
    StrCpy $2 0
    IntOp $3 ${CLOSE_WAIT_SECONDS} * 2
    ${Do}
      Sleep 500
      IntOp $2 $2 + 1
      Call ${un}ProgramRuns
      ${If} $0 = 0
      ${OrIf} $2 >= $3
        ${ExitDo}
      ${EndIf}
    ${Loop}
    ${If} $0 = 1
      ${If} ${Silent}
        DetailPrint "${PRODUCT} is still running and did not close: nothing was changed."
        SetErrorLevel ${EXIT_ABORTED}
        Quit
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running and did not close when asked.$\r$\n$\r$\nIf it is in the middle of something, let it finish or stop it, then close its window and choose Retry. Cancel leaves everything as it is." /SD IDCANCEL IDRETRY retry
      SetErrorLevel 1
      Quit
      retry:
    ${EndIf}
  ${Loop}
  ; The program's files are free once its process has ended, a moment after its mutex went.
  StrCpy $2 0
  ${DoWhile} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $1 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $1
      ${ExitDo}
    ${EndIf}
    ${If} $2 >= 20
      DetailPrint "$INSTDIR\${PROGRAM} is still in use: nothing was changed."
      ${IfNot} ${Silent}
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\${PROGRAM} is still in use by another program: nothing was changed."
      ${EndIf}
      SetErrorLevel ${EXIT_ABORTED}
      Quit
    ${EndIf}
    Sleep 500
    IntOp $2 $2 + 1
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro PROGRAM_FUNCTIONS ""
!insertmacro PROGRAM_FUNCTIONS "un."

; TakeOffPath: takes the install folder off the machine's PATH, if the installer put it there
; (CommandLineOnPath in the uninstall entry). PATH is only ever changed whole.
!macro PATH_FUNCTIONS un
Function ${un}TakeOffPath
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "CommandLineOnPath"
  ${If} $0 <> 1
    Return
  ${EndIf}
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${If} ${Errors}
    DetailPrint "PATH is left as it is: it cannot be read whole here."
    Return
  ${EndIf}
  ; Between semicolons, so that only the whole folder goes.
  StrLen $2 ";$0;"
  ${If} $2 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is left as it is: it is too long to change here."
    Return
  ${EndIf}
!if "${un}" == "un."
  ${UnStrRep} $1 ";$0;" ";$INSTDIR;" ";"
!else
  ${StrRep} $1 ";$0;" ";$INSTDIR;" ";"
!endif
  ; The semicolons added around it go again.
  StrCpy $1 $1 "" 1
  StrCpy $1 $1 -1
  ${If} $1 != $0
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    DetailPrint "$INSTDIR is off PATH now."
  ${EndIf}
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "CommandLineOnPath"
FunctionEnd
!macroend
!insertmacro PATH_FUNCTIONS ""
!insertmacro PATH_FUNCTIONS "un."

; ---------------------------------------------------------------------------------------------
; The installer


Function SkipDirectoryOnUpgrade
  ${If} $InstalledVersion != ""
    Abort
  ${EndIf}
FunctionEnd

; The installer runs elevated; the program must not (it would run wsl as the administrator, in
; the administrator's WSL). Explorer, the signed-in user's shell, runs unelevated: asked to open
; the program, the running shell starts it as the signed-in user.
Function StartProgramAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${PROGRAM}"'
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext all
  Call CloseProgram

  ${If} $InstalledVersion != ""
  ${AndIf} ${FileExists} "$INSTDIR\Uninstall.exe"
    ${If} $InstalledVersion == "${VERSION}"
      DetailPrint "Repairing ${PRODUCT} ${VERSION} in $INSTDIR"
    ${Else}
      DetailPrint "Replacing ${PRODUCT} $InstalledVersion in $INSTDIR"
    ${EndIf}
    ; The earlier version's uninstaller removes exactly what that version installed; run in its
    ; folder (_?=) it does not copy itself away, so the installer waits for it.
    ClearErrors
    ExecWait '"$INSTDIR\Uninstall.exe" /S /UPGRADE _?=$INSTDIR' $0
    ${If} ${Errors}
    ${OrIf} $0 <> 0
      DetailPrint "The uninstaller of ${PRODUCT} $InstalledVersion failed (exit code $0)."
      MessageBox MB_OK|MB_ICONSTOP "The uninstaller of ${PRODUCT} $InstalledVersion failed (exit code $0)." /SD IDOK
      SetErrorLevel ${EXIT_ABORTED}
      Quit
    ${EndIf}
    Delete "$INSTDIR\Uninstall.exe"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The shortcut starts the program in its install folder (the folder set by SetOutPath).
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
!ifdef SIZE_KB
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The command line (orvane-gridloom) on PATH, for scripts. PATH is only ever changed whole: a
; value that this installer cannot read or write whole (its strings hold 1024 characters) is
; left as it is, and the details say so.
Section /o "The command line on PATH (orvane-gridloom)" SecPath
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${If} ${Errors}
    DetailPrint "PATH is left as it is: this installer cannot read it whole."
    Return
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "CommandLineOnPath" 1
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  ${If} $1 != ""
    DetailPrint "$INSTDIR is on PATH already."
    Return
  ${EndIf}
  StrLen $2 "$0;$INSTDIR"
  ${If} $2 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is left as it is: with $INSTDIR it would be too long for this installer."
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "CommandLineOnPath"
    Return
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
  ${Else}
    StrCpy $1 $0 1 -1
    ${If} $1 == ";"
      StrCpy $0 "$0$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
  ${EndIf}
  WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $0
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  DetailPrint "$INSTDIR is on PATH now."
SectionEnd

; An upgrade whose user unticked the command line takes it off PATH again.
Section "-PathUnticked"
  ${If} $WasOnPath = 1
  ${AndIfNot} ${SectionIsSelected} ${SecPath}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "CommandLineOnPath" 1
    Call TakeOffPath
  ${EndIf}
SectionEnd

Function .onInit
  ; The program is 64-bit: the 64-bit registry view and Program Files.
  SetRegView 64
  ReadRegStr $InstalledVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $InstalledVersion != ""
    ${VersionCompare} "$InstalledVersion" "${VERSION}" $0
    ${If} $0 = 1
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} $InstalledVersion is installed, which is newer than this installer's ${VERSION}.$\r$\n$\r$\nTo go back to ${VERSION}, uninstall $InstalledVersion first (Settings > Apps)." /SD IDOK
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Quit
    ${EndIf}
    ; An upgrade or a repair stays in the folder that the user chose before.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      StrCpy $INSTDIR $0
    ${EndIf}
    ; ... and keeps the command line on PATH if it was put there.
    ReadRegDWORD $WasOnPath HKLM "${UNINSTALL_KEY}" "CommandLineOnPath"
    ${If} $WasOnPath = 1
      !insertmacro SelectSection ${SecPath}
    ${EndIf}
  ${EndIf}
  ; /PATH (for a silent install): the command line on PATH.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------------
; The uninstaller

Section "un.The program and its shortcut" UnProgram
  SectionIn RO
  SetShellVarContext all
  Call un.CloseProgram
  ${If} $Upgrade = 0
    DetailPrint "${LEFT_ALONE}"
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only what the installer put there: the files it listed, then the folder if it is empty.
  !include "${SOURCE}\..\uninstall-files.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  ${If} $Upgrade = 0
    Call un.TakeOffPath
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Windows would otherwise run it at every logon and start the node, with no program left to turn
; it off.
Section "un.Start at logon (Startup\gridloom.bat)" UnLogonFile
  SetShellVarContext current
  Delete "${LOGON_FILE}"
SectionEnd

Section /o "un.The program's logs" UnLogs
  SetShellVarContext current
  RMDir /r "${DATA_FOLDER}\logs"
  RMDir "${DATA_FOLDER}"
SectionEnd

Function un.onInit
  SetRegView 64
  StrCpy $Upgrade 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPGRADE" $1
  ${IfNot} ${Errors}
    ; An installer replaces this version: the user's files stay.
    StrCpy $Upgrade 1
    !insertmacro UnselectSection ${UnLogonFile}
    !insertmacro UnselectSection ${UnLogs}
  ${EndIf}
FunctionEnd

Function un.onUninstSuccess
  ${If} ${RebootFlag}
    MessageBox MB_OK|MB_ICONINFORMATION "A file was in use: Windows removes it at the next restart." /SD IDOK
    SetErrorLevel ${EXIT_RESTART_NEEDED}
  ${EndIf}
FunctionEnd
