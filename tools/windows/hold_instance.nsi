; A stand-in, for tools/windows/gui.sh, for a copy of the program that does not close when asked:
; it holds the program's single-instance mutex, shows no window, writes the file "holding" beside
; itself once it holds the mutex, and ends when the file "release" appears there (or after two
; minutes).
;
;   makensis -DOUTFILE=<hold-instance.exe> hold_instance.nsi

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
SetCompress off
OutFile "${OUTFILE}"

!include LogicLib.nsh

Section
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "Local\OrvaneGridloomSetup.SingleInstance") p.r0'
  FileOpen $1 "$EXEDIR\holding" w
  FileClose $1
  StrCpy $2 0
  ${DoUntil} ${FileExists} "$EXEDIR\release"
    Sleep 200
    IntOp $2 $2 + 1
    ${If} $2 > 600
      ${ExitDo}
    ${EndIf}
  ${Loop}
  System::Call 'kernel32::CloseHandle(p r0)'
SectionEnd
